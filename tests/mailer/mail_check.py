"""Reads one message (raw bytes) from stdin and prints what Python's email
package makes of it as JSON: every header decoded with its parse defects, the
Date as a time zone offset in minutes, and the body in its declared charset."""
import email
import email.policy
import email.utils
import json
import sys

raw = sys.stdin.buffer.read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
out = {"defects": [str(d) for d in msg.defects], "headers": {}}
for name in msg.keys():
    value = msg[name]
    out["headers"][name] = str(value)
    out["defects"] += ["%s: %s" % (name, d) for d in getattr(value, "defects", ())]
date = email.utils.parsedate_to_datetime(msg["Date"])
out["offset"] = int(date.utcoffset().total_seconds() // 60)
out["body"] = msg.get_content()
json.dump(out, sys.stdout)
