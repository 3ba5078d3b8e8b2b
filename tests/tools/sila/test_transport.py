"""TLS by default with a kept self-signed certificate as the standard describes it, a certificate
of the user's, and the insecure mode that must be asked for."""

import os
import re
import socket
import ssl
import subprocess

import grpc
import pytest

import SiLAService_pb2 as ss
import SiLAService_pb2_grpc as ss_grpc
from silarig import Server

UUID_OID = "1.3.6.1.4.1.58583"


def server_uuid(channel):
    return ss_grpc.SiLAServiceStub(channel).Get_ServerUUID(ss.Get_ServerUUID_Parameters(), timeout=10).ServerUUID.value


def presented(port):
    """The certificate a server shows in its handshake (DER)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    with socket.create_connection(("localhost", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            return tls.getpeercert(binary_form=True)


def der(pem):
    return ssl.PEM_cert_to_DER_cert(pem.decode() if isinstance(pem, bytes) else pem)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout.decode()


def test_self_signed_certificate_is_made_once_with_the_standard_subject_and_uuid(sim):
    server = Server(port=sim.port_name)
    try:
        pem = server.certificate()
        text = openssl("x509", "-noout", "-text", data=pem)
        assert re.search(r"Subject: CN\s*=\s*SiLA2\b", text), text
        assert re.search(UUID_OID + r":\s*\n\s*" + re.escape(server.uuid), text), text
        assert "CA:TRUE" in text and "DNS:localhost" in text
        # The key stays the server's own.
        key = os.path.join(os.path.dirname(server.certificate_file()), "key.pem")
        assert os.stat(key).st_mode & 0o077 == 0
        # What the server presents is that certificate.
        assert presented(server.port) == der(pem)
        with server.channel() as channel:
            assert server_uuid(channel) == server.uuid
        # Plain text does not reach a TLS server, nor does a client that trusts nothing of it.
        for channel in (grpc.insecure_channel(f"localhost:{server.port}"),
                        grpc.secure_channel(f"localhost:{server.port}", grpc.ssl_channel_credentials())):
            with pytest.raises(grpc.RpcError) as e:
                server_uuid(channel)
            assert e.value.code() == grpc.StatusCode.UNAVAILABLE
            channel.close()
        assert "without encryption" not in server.out.text() and "WARNING" not in server.err.text()
    finally:
        server.stop()
    again = Server(port=sim.port_name)
    try:
        assert again.certificate() == pem
    finally:
        again.stop()


def test_insecure_mode_warns_and_talks_plain(sim):
    server = Server("--insecure", port=sim.port_name)
    try:
        server.err.wait(r"^WARNING: --insecure: .*without encryption")
        assert "without encryption" in server.out.text()
        with server.channel() as channel:
            assert server_uuid(channel) == server.uuid
    finally:
        server.stop()


def test_a_certificate_of_the_users_is_used(sim, tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", str(key), "-out", str(cert), "-days", "2", "-subj", "/CN=lab-pump.example",
                    "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True)
    server = Server("--cert", str(cert), "--key", str(key), port=sim.port_name)
    try:
        channel = grpc.secure_channel(f"localhost:{server.port}",
                                      grpc.ssl_channel_credentials(root_certificates=cert.read_bytes()))
        assert server_uuid(channel) == server.uuid
        channel.close()
        assert presented(server.port) == der(cert.read_bytes())
    finally:
        server.stop()


@pytest.mark.parametrize("args, text", [
    (["--cert", "/nonexistent.pem"], "--cert and --key go together"),
    (["--insecure", "--cert", "a", "--key", "b"], "exclude each other"),
    (["--sila-port", "70000"], "--sila-port takes"),
    (["--cert", "/nonexistent.pem", "--key", "/nonexistent.key"], "cannot read the certificate"),
])
def test_bad_command_lines_are_refused(sim, args, text):
    server = Server(*args, port=sim.port_name, wait_ready=False)
    assert server.proc.wait(30) != 0
    server.err.wait(re.escape(text))
