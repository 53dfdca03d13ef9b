"""The page's key handling in the engine the app runs on. WebKitGTK imports a P-256 point off the
curve (or all zeros) and derives from it, where Node refuses it; so the page's own curve check
and the head key backup check are proved here, in the main window, as well as under Node."""

import hashlib
import base64

from harness import WindowTest

CHECKS = """
const k = await import('lumora://app/src/desk/kasa.js');
const live = await import('lumora://app/src/desk/live.js');
const code = k.newCode();
const [head, other, trader] = await Promise.all([k.newHeadKey(), k.newHeadKey(), k.newMemberKeys()]);
const off = (key) => { const raw = k.fromB64url(key); raw[64] ^= 1; return k.b64url(raw); };
const zeros = k.b64url(Uint8Array.of(4, ...new Uint8Array(64)));
const fails = async (run) => { try { await run(); return null; } catch (e) { return e.message; } };
const out = {};
const id = '00000000000000aa';
out.wrapOff = await fails(() => k.wrapCode(code, [{ id, box: off(trader.box.publicKey) }]));
out.wrapZeros = await fails(() => k.wrapCode(code, [{ id, box: zeros }]));
const set = await k.wrapCode(code, [{ id, box: trader.box.publicKey }]);
out.unwrapGood = (await k.unwrapCode(trader.box.privateJwk, id, set.e, set.to[0])) === code;
out.unwrapOff = await k.unwrapCode(trader.box.privateJwk, id, off(set.e), set.to[0]);
out.unwrapZeros = await k.unwrapCode(trader.box.privateJwk, id, zeros, set.to[0]);
const sig = await k.signText(head.privateJwk, 't');
out.verifyGood = await k.verifyText(head.publicKey, 't', sig);
out.verifyOff = await k.verifyText(off(head.publicKey), 't', sig);
out.inviteOff = await fails(async () => k.parseInvite(k.inviteOf(code, off(head.publicKey))));
const backup = (publicKey, privateJwk) => k.backupText({ name: 'Rates', code, publicKey, privateJwk });
out.backupZeros = await fails(() => k.readBackup(backup(zeros, head.privateJwk)));
out.backupOtherKey = await fails(() => k.readBackup(backup(head.publicKey, other.privateJwk)));
out.backupOtherD = await fails(() => k.readBackup(backup(head.publicKey, { ...head.privateJwk, d: other.privateJwk.d })));
out.backupGood = (await k.readBackup(backup(head.publicKey, head.privateJwk))).publicKey === head.publicKey;
const desk = live.emptyLive();
const join = (x) => ({ t: 'join', id, name: 'Ann', location: 'London', x });
live.apply(desk, { q: 1, ts: 1, ev: join(off(trader.box.publicKey)), head: false, signer: trader.sign.publicKey });
out.joinOffBox = 'box' in desk.desk.people[0];
const bound = live.emptyLive();
live.apply(bound, { q: 1, ts: 1, ev: join(trader.box.publicKey), head: false, signer: trader.sign.publicKey });
out.joinGoodBox = bound.desk.people[0].box === trader.box.publicKey;
out.key = head.publicKey;
out.fingerprint = await k.fingerprint(head.publicKey);
return out;
"""


class KeysInTheWebView(WindowTest):
    def test_points_off_the_curve_and_unpaired_backup_keys_are_refused_in_webkit(self):
        host = self.session.start()
        got = host.js("main", CHECKS, timeout=60)
        invalid_box = "the key-exchange key of trader 00000000000000aa is not valid"
        not_backup = "This file is not a Lumora head key backup."
        want = {
            "wrapOff": invalid_box,
            "wrapZeros": invalid_box,
            "unwrapGood": True,
            "unwrapOff": None,
            "unwrapZeros": None,
            "verifyGood": True,
            "verifyOff": False,
            "inviteOff": "This invite link is incomplete. Ask the head of desk for a new one.",
            "backupZeros": not_backup,
            "backupOtherKey": not_backup,
            "backupOtherD": not_backup,
            "backupGood": True,
            "joinOffBox": False,
            "joinGoodBox": True,
        }
        self.assertEqual({name: got[name] for name in want}, want)
        raw = base64.urlsafe_b64decode(got["key"] + "=")
        digest = hashlib.sha256(raw).hexdigest()[:16]
        self.assertEqual(got["fingerprint"], " ".join(digest[i:i + 4] for i in range(0, 16, 4)))


if __name__ == "__main__":
    import unittest

    unittest.main()
