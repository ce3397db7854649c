"""A test certificate authority made with the openssl command line, and the key stores a Kafka
node of each release line reads:

  ca.pem, ca.key                 the CA (30 days)
  server.pem, server.key         the broker's certificate for DNS:localhost and IP:127.0.0.1
  client.pem, client.key         a client certificate (mutual TLS)
  server-keystore.pem            PEM key store: the unencrypted PKCS#8 key, then the certificate
  server-keystore-enc.pem        the same with the key encrypted in the old PBES1 form (the PEM
                                 key stores of 2.7 to 3.0 want an encrypted key, and their JVM
                                 reads only PBES1)
  server.p12, server.jks         PKCS12 and JKS key stores (made with openssl and keytool)
  truststore.jks                 a JKS trust store holding the CA
  store-password                 the password of the encrypted key and the key stores

Keys are readable by their owner alone. Nothing here prints a password.
"""

import os
import shutil
import subprocess

from .errors import LauncherError

SERVER_EXTENSIONS = ("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
CLIENT_EXTENSIONS = ("basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=clientAuth\n")


def _run(argv, folder, what, env=None):
    out = subprocess.run(argv, cwd=folder, env=env, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    if out.returncode != 0:
        raise LauncherError(f"{what} failed: {out.stderr.strip()[-500:]}")


def _write(path, text, mode=0o644):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w") as f:
        f.write(text)


def make_ca(folder, name="kafka-it test CA"):
    """A self-signed CA in `folder`: ca.pem and ca.key. Returns the certificate's path."""
    os.makedirs(folder, exist_ok=True)
    _run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
          "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign",
          "-keyout", "ca.key", "-out", "ca.pem"], folder, "making the test CA")
    os.chmod(os.path.join(folder, "ca.key"), 0o600)
    return os.path.join(folder, "ca.pem")


def _issue(folder, name, extensions):
    """name.pem signed by the CA of `folder`, for the new key name.key."""
    _write(os.path.join(folder, f"{name}.ext"), extensions)
    _run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
          f"/CN=kafka-it {name}", "-keyout", f"{name}.key", "-out", f"{name}.csr"], folder,
         f"making the {name} key")
    os.chmod(os.path.join(folder, f"{name}.key"), 0o600)
    _run(["openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
          "-CAcreateserial", "-days", "30", "-sha256", "-extfile", f"{name}.ext",
          "-out", f"{name}.pem"], folder, f"signing the {name} certificate")


def make(folder, password):
    """Every file of the module's header in `folder` (made new), the key stores and the
    encrypted key under `password`."""
    if not shutil.which("openssl"):
        raise LauncherError("openssl is missing (scripts/setup installs it)")
    if not shutil.which("keytool"):
        raise LauncherError("keytool is missing (it comes with the Java runtime)")
    make_ca(folder)
    _issue(folder, "server", SERVER_EXTENSIONS)
    _issue(folder, "client", CLIENT_EXTENSIONS)
    _write(os.path.join(folder, "store-password"), password + "\n", 0o600)
    # openssl and keytool take the password from the environment, never from their command
    # line.
    env = dict(os.environ, STORE_PASSWORD=password)
    secret = "env:STORE_PASSWORD"
    with open(os.path.join(folder, "server.key")) as k, open(
            os.path.join(folder, "server.pem")) as c:
        key, cert = k.read(), c.read()
    _write(os.path.join(folder, "server-keystore.pem"), key + cert, 0o600)
    _run(["openssl", "pkcs8", "-topk8", "-v1", "PBE-SHA1-3DES", "-in", "server.key",
          "-passout", secret, "-out", "server-enc.key"], folder, "encrypting the server key", env)
    with open(os.path.join(folder, "server-enc.key")) as k:
        _write(os.path.join(folder, "server-keystore-enc.pem"), k.read() + cert, 0o600)
    _run(["openssl", "pkcs12", "-export", "-name", "server", "-in", "server.pem", "-inkey",
          "server.key", "-certfile", "ca.pem", "-passout", secret, "-out", "server.p12"],
         folder, "making the PKCS12 key store", env)
    for argv, what in (
            (["keytool", "-importkeystore", "-noprompt", "-srckeystore", "server.p12",
              "-srcstoretype", "PKCS12", "-srcstorepass:env", "STORE_PASSWORD",
              "-destkeystore", "server.jks", "-deststoretype", "JKS",
              "-deststorepass:env", "STORE_PASSWORD"], "making the JKS key store"),
            (["keytool", "-importcert", "-noprompt", "-alias", "ca", "-file", "ca.pem",
              "-keystore", "truststore.jks", "-storetype", "JKS",
              "-storepass:env", "STORE_PASSWORD"], "making the JKS trust store")):
        _run(argv, folder, what, env)
    for name in ("server.p12", "server.jks", "server-enc.key"):
        os.chmod(os.path.join(folder, name), 0o600)
