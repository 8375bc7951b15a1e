#!/usr/bin/python3
"""A real SMTP server for the mail sender's tests, built on aiosmtpd.

Listens on 127.0.0.1 at a free port and prints "PORT <n>" once it accepts. Every
message received is written to --dir as NNN.eml (the bytes as received) and NNN.txt
(the envelope and what Python's own MIME parser makes of the message, one
tab-separated record a line), so the tests
check the sender's output with an independent parser.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import os
import secrets
import signal
import ssl
import sys
from email import policy
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def clean(value):
    return str(value if value is not None else "").replace("\t", " ").replace("\r", " ").replace("\n", " ")


def summarise(raw, out):
    """Lines of tab-separated fields: header, address (the display name and address of
    each one of an address header), part and text (base64 of the decoded text)."""
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    for name in ("From", "To", "Cc", "Bcc", "Subject", "X-Mailer", "Disposition-Notification-To",
                 "Message-ID", "Date", "MIME-Version"):
        if msg[name] is not None:
            out.append("header\t%s\t%s" % (name, clean(msg[name])))
    for name in ("From", "To", "Cc", "Bcc"):
        header = msg[name]
        for address in (getattr(header, "addresses", ()) if header is not None else ()):
            out.append("address\t%s\t%s\t%s" % (name, clean(address.display_name), clean(address.addr_spec)))
    for index, part in enumerate(msg.walk()):
        if part.is_multipart():
            out.append("part\t%d\t%s" % (index, part.get_content_type()))
            continue
        payload = part.get_payload(decode=True) or b""
        out.append("\t".join(["part", str(index), part.get_content_type(), clean(part.get("Content-ID")),
                              clean(part.get_content_disposition()), clean(part.get_filename()),
                              str(len(payload)), hashlib.sha256(payload).hexdigest(),
                              clean(part.get_content_charset())]))
        if part.get_content_maintype() == "text":
            text = payload.decode(part.get_content_charset() or "ascii", "replace")
            out.append("text\t%d\t%s" % (index, base64.b64encode(text.encode()).decode()))
    for defect in msg.defects:
        out.append("defect\t" + clean(defect))


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.mail_from_seen = 0
        user, _, password = (args.auth or ":").partition(":")
        self.user = user.encode()
        self.password = password.encode()

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.mail_from_seen += 1
        if self.mail_from_seen <= self.args.reject_mail_from:
            return "550 5.7.1 Sender " + address + " rejected"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.args.dir, "%03d" % self.count)
        raw = envelope.original_content or envelope.content
        lines = ["mail_from\t" + clean(envelope.mail_from)]
        lines += ["rcpt\t" + clean(r) for r in envelope.rcpt_tos]
        implicit = server.transport.get_extra_info("ssl_object") is not None
        lines.append("tls\t%d" % (session.ssl is not None or implicit))
        if session.authenticated:
            lines.append("login\t" + clean((session.login_data or b"").decode()))
        summarise(raw, lines)
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        with open(base + ".txt.tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".txt.tmp", base + ".txt")
        return "250 Message accepted"

    def check(self, login, password):
        return login == self.user and password == self.password

    async def _cram(self, server, digest):
        challenge = ("<%s@tessaly.test>" % secrets.token_hex(8)).encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        login, _, given = answer.rpartition(b" ")
        expected = hmac.new(self.password, challenge, digest).hexdigest().encode()
        ok = login == self.user and hmac.compare_digest(given, expected)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, b""))

    async def auth_CRAM__MD5(self, server, args):
        return await self._cram(server, hashlib.md5)

    async def auth_CRAM__SHA1(self, server, args):
        return await self._cram(server, hashlib.sha1)


def authenticator(handler):
    def check(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            # Every attempt, right or wrong, so a test can tell which secrets reached it.
            with open(os.path.join(handler.args.dir, "auth.txt"), "a") as f:
                f.write("%s\t%s\t%s\n" % (mechanism, clean(auth_data.login.decode(errors="replace")),
                                           clean(auth_data.password.decode(errors="replace"))))
        if isinstance(auth_data, LoginPassword) and handler.check(auth_data.login, auth_data.password):
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)
    return check


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit", action="store_true", help="TLS from the connection's start")
    parser.add_argument("--starttls", action="store_true", help="offer STARTTLS")
    parser.add_argument("--auth", help="USER:PASSWORD; AUTH is then offered and required")
    parser.add_argument("--reject-mail-from", type=int, default=0,
                        help="answer the first N MAIL FROM commands with 550")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    handler = Handler(args)

    def factory():
        kwargs = dict(hostname="tessaly.test", auth_require_tls=False)
        if args.auth:
            kwargs.update(authenticator=authenticator(handler), auth_required=True)
        else:
            kwargs.update(auth_exclude_mechanism=["CRAM-MD5", "CRAM-SHA1"])
        if args.starttls and context is not None:
            kwargs.update(tls_context=context)
        return SMTP(handler, **kwargs)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, "127.0.0.1", 0, ssl=context if args.implicit else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
