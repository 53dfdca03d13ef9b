// A trader screen driven the way the page drives it, over the pure model: desk changes run
// the change plan and the arrivals, presses post answers with pending marks, ticks re-ring and
// flash the title. Posts are recorded; a post can be told to fail.
import { keyOf, tid } from './views-helpers.js';
import {
  answerFor, changePlan, focusFor, markEvent, notSentText, topSignal, traderScreen, withPending,
  withoutPending,
} from '../../page/src/desk/ui/models/inbox.js';
import { arrivals, traderAlerts, traderTick } from '../../page/src/desk/ui/models/alerts.js';

/**
 * @param {ReturnType<import('./views-helpers.js').deskScript>} d
 * @param {number} n the trader's number (tid(n), signing key keyOf(n))
 */
export function traderOn(d, n, { name = 'Ana', location = 'London', sound = true } = {}) {
  const view = {
    member: { id: tid(n), name, location, sign: { publicKey: keyOf(n) }, box: { publicKey: 'X'.repeat(87) } },
    pending: new Map(),
    online: {},
    guards: null,
    sound,
  };
  let alerts = traderAlerts();
  const s = {
    view,
    /** Every event posted, in order. */
    posts: [],
    /** Everything the alerts asked for, in order. */
    actions: [],
    /** The error line. */
    error: null,
    /** States whose next post fails, with the reason. */
    failing: new Map(),
    get alerts() {
      return alerts;
    },
    post(ev) {
      const reason = s.failing.get(ev.state);
      if (reason !== undefined) {
        s.failing.delete(ev.state);
        return reason;
      }
      s.posts.push(ev);
      return null;
    },
    /** A desk change or presence refresh. */
    changed(now) {
      const plan = changePlan(d.live, view);
      if (plan.message !== null) s.error = plan.message;
      view.pending = plan.pending;
      for (const id of plan.deliver) {
        view.pending = withPending(view.pending, id, 'delivered');
        if (s.post(markEvent(id, 'delivered', view.member.id)) !== null) {
          view.pending = withoutPending(view.pending, id, 'delivered');
        }
      }
      const a = arrivals(alerts, d.live, view, now);
      alerts = a.state;
      s.actions.push(...a.actions);
      return plan;
    },
    postMark(id, state) {
      const next = withPending(view.pending, id, state);
      if (!next) return;
      view.pending = next;
      const reason = s.post(markEvent(id, state, view.member.id));
      if (reason !== null) {
        view.pending = withoutPending(view.pending, id, state);
        s.error = notSentText(new Error(reason));
      }
    },
    /** The answer button. */
    press(now) {
      const top = topSignal(d.live, view, now);
      const state = answerFor(top);
      if (state) s.postMark(top.item.id, state);
    },
    /** A click on the in-page orb. */
    focus(now) {
      const top = topSignal(d.live, view, now);
      const state = focusFor(top);
      if (state) s.postMark(top.item.id, state);
    },
    tick(now) {
      const a = traderTick(alerts, d.live, view, now);
      alerts = a.state;
      s.actions.push(...a.actions);
      return a.actions;
    },
    screen(now) {
      return traderScreen(d.live, view, now);
    },
    /** The posted marks as "item state" texts. */
    marks() {
      return s.posts.filter((e) => e.t === 'mark').map((e) => `${e.item} ${e.state}`);
    },
    /** The tones asked for, as frequencies with a star for urgent. */
    tones() {
      return s.actions.filter((a) => a.do === 'tone').map((a) => `${a.freq}${a.urgent ? '*' : ''}`);
    },
    notifications() {
      return s.actions.filter((a) => a.do === 'notify').map((a) => [a.title, a.body]);
    },
    /** The relay brings a posted mark back: it is applied to the desk as trader n's record. */
    comesBack(i, state, ts) {
      d.mark(i, state, n, ts);
      s.changed(ts);
    },
  };
  return s;
}
