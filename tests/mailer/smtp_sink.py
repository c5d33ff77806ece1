"""A local SMTP server for the mailing tests and benchmarks.

Prints "PORT <n>" once it listens (on 127.0.0.1 unless --host says), then one JSON line per
accepted message: envelope, raw content (Base64) and the AUTH mechanism used.
--auth user:password makes authentication required.
A recipient whose name starts with "refuse" is refused (550), "drop" makes the
server close the connection at that recipient, "stall" makes it never answer;
a message to "reject..." is refused once sent (554).
--stall-greeting gives a server that accepts connections and never says a word.
"""
import argparse
import asyncio
import base64
import json
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, delay):
        self.delay = delay

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        name = address.partition("@")[0]
        if name.startswith("refuse"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if name.startswith("drop"):
            server.transport.close()
            return "421 closing"
        if name.startswith("stall"):
            await asyncio.sleep(3600)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(a.startswith("reject") for a in envelope.rcpt_tos):
            return "554 5.7.1 Message rejected as spam"
        if self.delay:
            await asyncio.sleep(self.delay)
        line = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "data": base64.b64encode(envelope.original_content or b"").decode("ascii"),
            "auth": getattr(session, "vr_mechanism", None),
            "login": getattr(session, "vr_login", None),
        }
        sys.stdout.write(json.dumps(line) + "\n")
        sys.stdout.flush()
        return "250 OK"


def make_authenticator(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        if ok:
            session.vr_mechanism = mechanism
            session.vr_login = user
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)
    return authenticator


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--auth", default="")
    p.add_argument("--delay-ms", type=int, default=0)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--stall-greeting", action="store_true")
    args = p.parse_args()
    loop = asyncio.get_running_loop()
    if args.stall_greeting:
        held = []

        async def silent(reader, writer):
            held.append(writer)
            await reader.read()

        srv = await asyncio.start_server(silent, host=args.host, port=0)
        sys.stdout.write("PORT %d\n" % srv.sockets[0].getsockname()[1])
        sys.stdout.flush()
        await loop.run_in_executor(None, sys.stdin.read)
        srv.close()
        return
    handler = Handler(args.delay_ms / 1000.0)
    kwargs = {"decode_data": False, "enable_SMTPUTF8": False}
    if args.auth:
        user, _, password = args.auth.partition(":")
        kwargs.update(auth_require_tls=False, auth_required=True,
                      authenticator=make_authenticator(user, password))
    srv = await loop.create_server(lambda: SMTP(handler, **kwargs), host=args.host, port=0)
    port = srv.sockets[0].getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    # Ends when the test closes our stdin.
    await loop.run_in_executor(None, sys.stdin.read)
    srv.close()


if __name__ == "__main__":
    asyncio.run(main())
