"""What the real-app signal benchmarks run in the head's page: one signal a round to one trader,
timed from the send call through its post and the head's own copy applying it to the trader's
Done back on the head's desk."""

# What every round script starts with: the page's modules, the wall clock, a rest, the results.
PRELUDE = """
const m = await import('lumora://app/src/desk/live-ui.js');
const live = await import('lumora://app/src/desk/live.js');
const T = () => performance.timeOrigin + performance.now();
const rest = (t) => new Promise((r) => setTimeout(r, t));
const out = [];
"""

# Formatted with the number of rounds, the trader's id as JSON and the rest after each round in
# ms. `sent` is the post answered, `back` the head's own copy applying it (what the console's
# "sent" waits for).
ROUNDS_JS = PRELUDE + """
for (let i = 0; i < %d; i++) {
  const [id] = live.reserveItemIds(m.port.state.live, 1);
  const posts = window.__probe.posts.length;
  const t0 = T();
  const { q } = await m.port.headSend({ t: 'send', signal: i %% 2 ? 'call' : 'risk', items: [{ id, person: %s }] });
  const sent = T();
  await m.port.applied(q);
  const back = T();
  const post = window.__probe.posts[posts];
  while (m.port.state.live.desk.items.find((x) => x.id === id)?.times.done == null) await rest(2);
  out.push({ t0, post, sent, back });
  await rest(%d);
}
return out;
"""
