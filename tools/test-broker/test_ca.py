#!/usr/bin/python3
"""A throw-away certificate authority for TLS tests (Debian's python3-cryptography).

As a program:  test_ca.py DIR [--name NAME]...
writes into DIR (created when missing) the PEM files of one test set and prints their names:

  ca.pem, ca.key                      the CA that tests trust
  server.pem, server.key              a server certificate for localhost, 127.0.0.1 and ::1
                                      (and every --name: a DNS name or an IP address)
  wrong-name.pem, wrong-name.key      the same CA, for the name wrong-name.invalid only
  expired.pem, expired.key            the server's names, valid until yesterday
  other-ca.pem, other-ca.key          a second CA that tests do not trust
  untrusted.pem, untrusted.key        the server's names, issued by the second CA
  client.pem, client.key              a client certificate (CN order-producer) of the first CA
  untrusted-client.pem/.key           the same, issued by the second CA
  client-encrypted.key                client.key encrypted with the pass phrase "test-passphrase"

As a module:  TestCa(dir).server("name", ["localhost"]) and the rest below, for other sets.
Keys are EC P-256; every file is written with mode 0600 (keys) or 0644 (certificates).
"""

import argparse
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

DEFAULT_NAMES = ["localhost", "127.0.0.1", "::1"]
DAY = datetime.timedelta(days=1)


def _alt_name(name):
    try:
        return x509.IPAddress(ipaddress.ip_address(name))
    except ValueError:
        return x509.DNSName(name)


def _write(path, data, mode):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)


class TestCa:
    """One CA in `directory`; its certificate is `<stem>.pem`, its key `<stem>.key`."""

    def __init__(self, directory, stem="ca", common_name="op test CA"):
        os.makedirs(directory, exist_ok=True)
        self.directory = directory
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (
            x509.CertificateBuilder()
            .subject_name(self.name)
            .issuer_name(self.name)
            .public_key(self.key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - DAY)
            .not_valid_after(now + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(
                x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                critical=True,
            )
            .add_extension(
                x509.SubjectKeyIdentifier.from_public_key(self.key.public_key()), critical=False
            )
            .sign(self.key, hashes.SHA256())
        )
        self.cert_file = self._save(stem, self.cert, self.key)

    def _save(self, stem, cert, key, passphrase=None):
        encryption = (
            serialization.BestAvailableEncryption(passphrase.encode())
            if passphrase
            else serialization.NoEncryption()
        )
        key_bytes = key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, encryption
        )
        _write(os.path.join(self.directory, stem + ".key"), key_bytes, 0o600)
        if cert is None:
            return None
        cert_file = os.path.join(self.directory, stem + ".pem")
        _write(cert_file, cert.public_bytes(serialization.Encoding.PEM), 0o644)
        return cert_file

    def issue(self, stem, common_name, names=(), client=False, valid_from=-1, valid_to=30):
        """Writes <stem>.pem and <stem>.key; validity in days from now (negative: the past)."""
        key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        usage = ExtendedKeyUsageOID.CLIENT_AUTH if client else ExtendedKeyUsageOID.SERVER_AUTH
        builder = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
            .issuer_name(self.name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now + valid_from * DAY)
            .not_valid_after(now + valid_to * DAY)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([usage]), critical=False)
            .add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
                critical=False,
            )
        )
        if names:
            builder = builder.add_extension(
                x509.SubjectAlternativeName([_alt_name(n) for n in names]), critical=False
            )
        cert = builder.sign(self.key, hashes.SHA256())
        self._save(stem, cert, key)
        return key

    def server(self, stem, names, **validity):
        return self.issue(stem, names[0], names, **validity)

    def client(self, stem, common_name="order-producer"):
        return self.issue(stem, common_name, client=True)


def make_set(directory, extra_names=()):
    """Writes the files listed in the module's description; returns their paths."""
    names = DEFAULT_NAMES + [n for n in extra_names if n not in DEFAULT_NAMES]
    ca = TestCa(directory)
    ca.server("server", names)
    ca.server("wrong-name", ["wrong-name.invalid"])
    ca.server("expired", names, valid_from=-30, valid_to=-1)
    client_key = ca.client("client")
    ca._save("client-encrypted", None, client_key, passphrase="test-passphrase")
    other = TestCa(directory, stem="other-ca", common_name="op untrusted test CA")
    other.server("untrusted", names)
    other.client("untrusted-client")
    return sorted(os.path.join(directory, f) for f in os.listdir(directory))


def main():
    parser = argparse.ArgumentParser(description="Writes a test CA and its certificates.")
    parser.add_argument("directory")
    parser.add_argument("--name", action="append", default=[],
                        help="another DNS name or IP address for the server certificates")
    args = parser.parse_args()
    for path in make_set(args.directory, args.name):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
