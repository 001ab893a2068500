"""What the status page's tests run: dcrelay --headless on a home of its own with an [HTTP] section,
dtusim DTUs, a DTU of the test's own (any identifier bytes), and plain HTTP clients."""
import http.client
import json
import os
import random
import re
import socket
import ssl
import subprocess
import tempfile
import time

BIN = os.environ.get('DCRELAY_BIN_DIR', os.path.join(os.path.dirname(__file__), '../../../build/bin'))


def free_port():
    """A loopback port free for TCP and UDP, below the ephemeral range (where no client socket of a
    parallel test can take it meanwhile)."""
    with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
        low = int(f.read().split()[0])
    rng = random.Random(os.getpid() * 7919 + time.monotonic_ns())
    for _ in range(200):
        port = rng.randrange(10000, low)
        try:
            with socket.socket() as t, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
                t.bind(('127.0.0.1', port))
                u.bind(('127.0.0.1', port))
            return port
        except OSError:
            continue
    raise RuntimeError('no free port')


def wait_for(check, seconds=10.0, step=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(step)
    return check()


class Console:
    """dcrelay --headless with `http` as its [HTTP] section (key=value lines)."""

    def __init__(self, http, tcp=False, extra='', commands=()):
        """`commands`: dcrelay command lines (["ports", "add", "COM5", ...]) run on the home first."""
        self.dir = tempfile.TemporaryDirectory(prefix='dcrelay-http-')
        self.home = self.dir.name
        os.mkdir(os.path.join(self.home, 'data'))
        self.service_port = free_port()
        ini = ('[Service_Param]\r\nService_Port=%d\r\nService_Type=%s\r\nLogin_Time_Interval=3\r\n'
               'Refresh_Time_Interval=30\r\n' % (self.service_port, 'TCP' if tcp else 'UDP'))
        if http is not None:
            ini += '[HTTP]\r\n' + ''.join('%s=%s\r\n' % kv for kv in http.items())
        ini += extra
        with open(os.path.join(self.home, 'SysConf.ini'), 'w') as f:
            f.write(ini)
        for command in commands:
            subprocess.run([os.path.join(BIN, 'dcrelay')] + list(command) + ['--home', self.home], check=True,
                           capture_output=True)
        self.out_path = os.path.join(self.home, 'stdout.txt')
        self.err_path = os.path.join(self.home, 'stderr.txt')
        with open(self.out_path, 'wb') as out, open(self.err_path, 'wb') as err:
            self.proc = subprocess.Popen([os.path.join(BIN, 'dcrelay'), '--headless', '--home', self.home],
                                         stdout=out, stderr=err)
        self.url = None
        self.port = None

    def out(self):
        with open(self.out_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def err(self):
        with open(self.err_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def wait_out(self, text, seconds=10.0):
        return wait_for(lambda: text in self.out(), seconds)

    def wait_listening(self):
        """The page's URL, from the console's listen line; the service started too."""
        m = wait_for(lambda: re.search(r'HTTP Listen (https?://[^ /]+/)', self.out()))
        if not m:
            raise AssertionError('no listen line:\n' + self.out() + self.err())
        self.url = m.group(1)
        self.host, port = self.url.split('//')[1].strip('/').rsplit(':', 1)
        self.host = self.host.strip('[]')
        self.port = int(port)
        if not self.wait_out('Data Center Restart Ok'):
            raise AssertionError('service did not start:\n' + self.out())
        return self.url

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.dir.cleanup()


class Sim:
    """dtusim DTUs against the console."""

    def __init__(self, console, *args):
        self.proc = subprocess.Popen([os.path.join(BIN, 'dtusim'), '--udp', '--port', str(console.service_port),
                                      '-q'] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        out, _ = self.proc.communicate(timeout=10)
        return out.decode()


def packet(kind, ident, payload=b''):
    """A DTU packet: 0x7B, type, length, 11 identifier bytes, payload, 0x7B."""
    ident = ident[:11].ljust(11, b'\0')
    length = 16 + len(payload)
    return bytes([0x7B, kind, length >> 8, length & 0xFF]) + ident + payload + b'\x7b'


class RawDtu:
    """A DTU of the test's own over UDP: registers and sends data under any identifier bytes."""

    def __init__(self, console, ident):
        self.ident = ident
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.connect(('127.0.0.1', console.service_port))
        self.sock.settimeout(2)

    def register(self):
        self.sock.send(packet(0x01, self.ident, bytes([10, 1, 2, 3, 0x12, 0x34])))
        return self.sock.recv(2048)

    def data(self, payload):
        self.sock.send(packet(0x09, self.ident, payload))

    def log_off(self):
        self.sock.send(packet(0x02, self.ident))

    def close(self):
        self.sock.close()


def request(console, method, path, headers=None, body=None, tls_context=None, host=None):
    """One request on a connection of its own: (status, headers dict with lower-case names, body bytes)."""
    if console.url.startswith('https'):
        conn = http.client.HTTPSConnection(console.host, console.port, timeout=10, context=tls_context)
    else:
        conn = http.client.HTTPConnection(console.host, console.port, timeout=10)
    try:
        h = dict(headers or {})
        if host is not None:
            conn.putrequest(method, path, skip_host=True)
            conn.putheader('Host', host)
            for k, v in h.items():
                conn.putheader(k, v)
            conn.endheaders(body)
        else:
            conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


def get_json(console, path, token=None, tls_context=None):
    headers = {'Authorization': 'Bearer ' + token} if token else {}
    status, _, body = request(console, 'GET', path, headers, tls_context=tls_context)
    return status, json.loads(body) if body.startswith(b'{') else body


def raw_exchange(port, data, seconds=5.0):
    """Sends bytes on a fresh connection and reads until the server closes it (or `seconds` pass)."""
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.settimeout(seconds)
        s.sendall(data)
        out = b''
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return out


def make_cert(folder):
    """A self-signed certificate for 127.0.0.1 (openssl), as PEM files; returns (cert, key)."""
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
                    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert],
                   check=True, capture_output=True)
    return cert, key
