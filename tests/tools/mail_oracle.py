#!/usr/bin/env python3
"""An independent reader of mail for the parser's tests: Python's standard email package.

mail_oracle.py FILE...  prints one line per file, four fields separated by tabs: the file name,
the subject, the first sender address, and the first 60 characters of the text body (plain text
preferred, else HTML) with white space collapsed. A field Python cannot read is "<error>"."""
import email
import sys
from email import policy


def field(read):
    try:
        return read()
    except Exception:  # an oracle that fails on a message says so in its field
        return "<error>"


def sender(message):
    value = message.get("from")
    addresses = getattr(value, "addresses", ()) if value is not None else ()
    return addresses[0].addr_spec if addresses else ""


def text(message):
    body = message.get_body(preferencelist=("plain", "html"))
    return " ".join(body.get_content().split())[:60] if body is not None else ""


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        message = email.message_from_bytes(f.read(), policy=policy.default)
    values = [
        path.rsplit("/", 1)[-1],
        field(lambda: " ".join(str(message.get("subject", "") or "").split())),
        field(lambda: sender(message)),
        field(lambda: text(message)),
    ]
    print("\t".join(v.replace("\t", " ") for v in values))
