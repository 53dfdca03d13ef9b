// What the list of lost sends shows.

/**
 * What the list of lost sends shows: one paragraph per loss in the order they happened, and a
 * Dismiss button; nothing while there is none.
 * @param {readonly string[]} losses
 * @returns {{ hidden: boolean, lines: string[] }}
 */
export function lossesModel(losses) {
  return { hidden: losses.length === 0, lines: [...losses] };
}
