// What the benchmarks print their timings with.

/** The middle of a list of timings. @param {number[]} xs */
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Milliseconds as microseconds text. @param {number} ms */
export const us = (ms) => `${(ms * 1000).toFixed(1)} µs`;
