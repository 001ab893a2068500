"""The status page's API with plain HTTP clients against a real console and dtusim: every endpoint,
the token rules, the loopback rule, HTTPS, oversized and malformed requests, Max_Clients."""
import glob
import json
import os
import socket
import ssl
import tempfile
import time
import unittest

from rig import Console, RawDtu, Sim, get_json, make_cert, raw_exchange, request, wait_for

TOKEN = 'k3y-for-the-status-page-0123456789'
DATA_PATHS = ['/api/status', '/api/dtus', '/api/ports', '/api/events?since=0', '/api/all?since=0', '/api/history',
              '/metrics']


def online_ids(console, token=None):
    status, doc = get_json(console, '/api/dtus', token)
    return [d['id'] for d in doc['dtus']] if status == 200 else None


class ReadOnlyConsole(unittest.TestCase):
    """Loopback without a token: data for anyone on this machine, no action."""

    @classmethod
    def setUpClass(cls):
        cls.console = Console({'Listen': '127.0.0.1:0'})
        cls.addClassCleanup(cls.console.stop)  # last: after everything that talks to it
        cls.console.wait_listening()
        cls.sim = Sim(cls.console, '--count', '2', '--first-id', '13900000001', '--rate', '5', '--size', '8')
        cls.addClassCleanup(cls.sim.stop)
        if not wait_for(lambda: len(online_ids(cls.console) or []) == 2):
            raise AssertionError('dtusim did not come on line')


    def test_endpoints(self):
        c = self.console
        status, s = get_json(c, '/api/status')
        self.assertEqual(status, 200)
        self.assertEqual(s['service']['state'], '启动')
        self.assertEqual((s['service']['transport'], s['service']['port']), ('UDP', c.service_port))
        self.assertEqual((s['service']['online'], s['service']['capacity']), (2, 500))
        self.assertFalse(s['actions'])
        self.assertGreaterEqual(s['totals']['registrations'], 2)

        self.assertTrue(wait_for(lambda: all(d['packets_up'] > 0 for d in get_json(c, '/api/dtus')[1]['dtus'])))
        dtus = {d['id']: d for d in get_json(c, '/api/dtus')[1]['dtus']}
        self.assertEqual(sorted(dtus), ['13900000001', '13900000002'])
        d = dtus['13900000001']
        self.assertEqual(d['bytes_up'], 8 * d['packets_up'])
        self.assertEqual((d['terminal_ip'], d['gateway_ip']), ('127.0.0.1', '127.0.0.1'))
        self.assertRegex(d['login_time'], r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$')
        self.assertTrue(d['last_data_time'])

        status, ports = get_json(c, '/api/ports')
        self.assertEqual((status, ports), (200, {'ports': []}))

        status, ev = get_json(c, '/api/events?since=0')
        texts = [e['text'] for e in ev['events']]
        self.assertTrue(any(', Register Data DTU ID:13900000001' in t for t in texts), texts[:5])
        self.assertEqual(ev['last'], ev['events'][-1]['seq'])
        later = get_json(c, '/api/events?since=%d' % ev['last'])[1]
        self.assertTrue(all(e['seq'] > ev['last'] for e in later['events']))
        self.assertEqual(get_json(c, '/api/events?since=x')[0], 400)

        # The page's one request a second: the four documents in one, the events after its `since`.
        status, all_ = get_json(c, '/api/all?since=%d' % ev['last'])
        self.assertEqual((status, sorted(all_)), (200, ['dtus', 'events', 'ports', 'status']))
        # Its DTUs as rows under the names of /api/dtus's keys, each said once.
        rows = [dict(zip(all_['dtus']['columns'], r)) for r in all_['dtus']['rows']]
        self.assertEqual(sorted(d['id'] for d in rows), ['13900000001', '13900000002'])
        self.assertEqual([sorted(d) for d in rows], [sorted(dtus['13900000001'])] * 2)
        self.assertEqual([(d['terminal_ip'], d['login_time']) for d in rows if d['id'] == '13900000001'],
                         [(dtus['13900000001']['terminal_ip'], dtus['13900000001']['login_time'])])
        self.assertEqual(all_['ports'], {'ports': []})
        self.assertEqual((all_['status']['service']['online'], all_['status']['actions']), (2, False))
        seqs = [e['seq'] for e in all_['events']['events']]
        self.assertEqual(seqs, list(range(ev['last'] + 1, all_['events']['last'] + 1)))
        self.assertEqual(get_json(c, '/api/all?since=-1')[0], 400)

        status, headers, body = request(c, 'GET', '/healthz')
        self.assertEqual((status, body), (200, b'ok\n'))
        status, headers, body = request(c, 'GET', '/metrics')
        self.assertEqual(headers['content-type'], 'text/plain; version=0.0.4; charset=utf-8')
        self.assertIn(b'\ndcrelay_dtus_online 2\n', body)
        self.assertIn(b'dcrelay_dtu_received_packets_total{dtu="13900000001"} ', body)

    def test_events_are_the_log_lines_in_order_with_none_missing(self):
        self.assertTrue(wait_for(lambda: get_json(self.console, '/api/events?since=0')[1]['last'] >= 30))
        ev = get_json(self.console, '/api/events?since=0')[1]['events']
        self.assertEqual([e['seq'] for e in ev], list(range(ev[0]['seq'], ev[0]['seq'] + len(ev))))
        log = b''
        for path in sorted(glob.glob(os.path.join(self.console.home, 'data', '*'))):
            with open(path, 'rb') as f:
                log += f.read()
        lines = log.decode('utf-8').splitlines()
        texts = [e['text'].rstrip('\r\n') for e in ev]
        # A packet's line repeats within its second: the run is found as a whole.
        self.assertTrue(any(lines[at:at + len(texts)] == texts for at in range(len(lines))), texts[:3])
        later = get_json(self.console, '/api/events?since=%d' % (ev[-1]['seq'] - 1))[1]['events']
        self.assertEqual((later[0]['seq'], later[0]['text']), (ev[-1]['seq'], ev[-1]['text']))

    def test_page_is_the_compiled_in_page_with_its_policy(self):
        for path, kind in [('/', 'text/html'), ('/status.js', 'text/javascript'), ('/status.css', 'text/css')]:
            status, headers, body = request(self.console, 'GET', path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers['content-type'].startswith(kind), headers)
            self.assertIn("default-src 'self'", headers['content-security-policy'])
            self.assertNotIn('access-control-allow-origin', headers)
        body = request(self.console, 'GET', '/')[2].decode()
        self.assertIn('终端编号', body)
        self.assertNotIn('<script>', body)  # no inline script: only <script src=...>
        self.assertNotIn('http', body.replace('http-equiv', ''))  # nothing loaded from elsewhere

    def test_no_action_without_token_and_no_foreign_host(self):
        status, _, body = request(self.console, 'POST', '/api/dtus/13900000001/offline')
        self.assertEqual(status, 403)
        self.assertIn(b'read-only', body)
        self.assertIn('13900000001', online_ids(self.console))
        # A page of another site reaching 127.0.0.1 through a name of its own is turned away.
        self.assertEqual(request(self.console, 'GET', '/api/dtus', host='attacker.example:80')[0], 403)
        self.assertEqual(request(self.console, 'GET', '/api/dtus', host='localhost:%d' % self.console.port)[0], 200)

    def test_wrong_method_and_path(self):
        status, headers, _ = request(self.console, 'DELETE', '/metrics')
        self.assertEqual((status, headers.get('allow')), (405, 'GET'))
        self.assertEqual(request(self.console, 'GET', '/nothing')[0], 404)


class TokenConsole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console({'Listen': '[::1]:0', 'Token': TOKEN})
        cls.addClassCleanup(cls.console.stop)  # last: after everything that talks to it
        cls.console.wait_listening()
        cls.sim = Sim(cls.console, '--count', '3', '--first-id', '13900000011', '--rate', '2')
        cls.addClassCleanup(cls.sim.stop)
        if not wait_for(lambda: len(online_ids(cls.console, TOKEN) or []) == 3):
            raise AssertionError('dtusim did not come on line')


    def test_every_data_path_needs_the_token(self):
        self.assertTrue(self.console.url.startswith('http://[::1]:'))
        for path in DATA_PATHS:
            for auth, expected in [(None, 401), ('Bearer wrong-' + TOKEN, 401), ('Bearer ' + TOKEN[:-1], 401),
                                   ('Basic ' + TOKEN, 401), ('Bearer ' + TOKEN, 200), ('bearer  ' + TOKEN, 200)]:
                headers = {'Authorization': auth} if auth else {}
                status, h, _ = request(self.console, 'GET', path, headers)
                self.assertEqual(status, expected, (path, auth))
                if expected == 401:
                    self.assertEqual(h.get('www-authenticate'), 'Bearer')
        # Open without it: the probe, and the page (its login form; data come only through the API).
        self.assertEqual(request(self.console, 'GET', '/healthz')[0], 200)
        status, _, page = request(self.console, 'GET', '/')
        self.assertEqual(status, 200)
        self.assertIn(b'id="login-form"', page)
        self.assertNotIn(b'139000000', page)
        self.assertTrue(get_json(self.console, '/api/status', TOKEN)[1]['actions'])

    def test_take_off_line_with_the_token_only(self):
        path = '/api/dtus/13900000012/offline'
        self.assertEqual(request(self.console, 'POST', path)[0], 401)
        self.assertEqual(request(self.console, 'POST', path, {'Authorization': 'Bearer nope'})[0], 401)
        self.assertIn('13900000012', online_ids(self.console, TOKEN))
        status, _, body = request(self.console, 'POST', path, {'Authorization': 'Bearer ' + TOKEN})
        self.assertEqual((status, json.loads(body)['result']), (200, 'sent'))
        self.assertTrue(wait_for(lambda: '13900000012' not in online_ids(self.console, TOKEN), 2.0))
        self.assertTrue(self.console.wait_out(', HTTP Take Off Line DTU ID:13900000012  From ::1'))
        status, _, body = request(self.console, 'POST', '/api/dtus/00000000000/offline',
                                  {'Authorization': 'Bearer ' + TOKEN})
        self.assertEqual((status, json.loads(body)['result']), (404, 'not on line'))

    def test_token_is_never_written_anywhere(self):
        request(self.console, 'GET', '/api/status', {'Authorization': 'Bearer ' + TOKEN})
        request(self.console, 'GET', '/api/status', {'Authorization': 'Bearer wrong'})
        logs = ''
        for path in glob.glob(os.path.join(self.console.home, 'data', '*')):
            with open(path, encoding='utf-8', errors='replace') as f:
                logs += f.read()
        for text in (self.console.out(), self.console.err(), logs):
            self.assertNotIn(TOKEN, text)
        self.assertNotIn(TOKEN, self.console.url)


class Settings(unittest.TestCase):
    """A value that cannot be used turns the page off, by name; the service runs all the same."""

    def test_refused_settings(self):
        folder = tempfile.mkdtemp()
        cert, key = make_cert(folder)
        cases = [
            ({'Listen': '0.0.0.0:0'}, '[HTTP] Listen=0.0.0.0:0: an address beyond loopback needs a Token'),
            ({'Listen': '0.0.0.0:0', 'Token': TOKEN}, 'beyond loopback needs Cert_File and Key_File'),
            ({'Listen': 'localhost:8080'}, '[HTTP] Listen=localhost:8080: an address and port'),
            ({'Listen': '127.0.0.1:70000'}, '[HTTP] Listen=127.0.0.1:70000'),
            ({'Listen': '::1:8080'}, '[HTTP] Listen=::1:8080'),
            ({'Listen': '127.0.0.1:0', 'Token': 'short'}, '[HTTP] Token: at least 16 characters'),
            ({'Listen': '127.0.0.1:0', 'Max_Clients': '0'}, '[HTTP] Max_Clients=0'),
            ({'Listen': '127.0.0.1:0', 'Max_Clients': 'many'}, '[HTTP] Max_Clients=many'),
            ({'Listen': '127.0.0.1:0', 'Cert_File': cert}, '[HTTP] Key_File: Cert_File and Key_File go together'),
            ({'Listen': '127.0.0.1:0', 'Cert_File': cert, 'Key_File': folder + '/none.pem'},
             '[HTTP] Key_File=%s/none.pem: no readable file' % folder),
            ({'Listen': '127.0.0.1:0', 'Cert_File': key, 'Key_File': key}, '[HTTP] Cert_File=%s: no PEM certificate' % key),
        ]
        consoles = [(Console(http), why) for http, why in cases]
        try:
            for c, why in consoles:
                self.assertTrue(c.wait_out('Data Center Restart Ok'), c.out() + c.err())
                self.assertTrue(c.wait_out(', HTTP Page Off: '), c.out())
                self.assertIn(why, c.out())
                self.assertIn('状态页面设置错误, 未启动: ', c.err())
                self.assertNotIn('HTTP Listen', c.out())
                self.assertNotIn(TOKEN, c.out() + c.err())
        finally:
            for c, _ in consoles:
                c.stop()

    def test_no_section_no_page(self):
        c = Console(None)
        try:
            self.assertTrue(c.wait_out('Data Center Restart Ok'))
            time.sleep(0.3)
            self.assertNotIn('HTTP', c.out())
        finally:
            c.stop()


class Https(unittest.TestCase):
    def test_tls_with_a_test_certificate(self):
        folder = tempfile.mkdtemp()
        cert, key = make_cert(folder)
        c = Console({'Listen': '127.0.0.1:0', 'Token': TOKEN, 'Cert_File': cert, 'Key_File': key})
        try:
            self.assertTrue(c.wait_listening().startswith('https://127.0.0.1:'))
            trusting = ssl.create_default_context(cafile=cert)
            status, doc = get_json(c, '/api/status', TOKEN, tls_context=trusting)
            self.assertEqual((status, doc['service']['running']), (200, True))
            self.assertEqual(request(c, 'GET', '/api/status', tls_context=trusting)[0], 401)
            with self.assertRaises(ssl.SSLCertVerificationError):
                request(c, 'GET', '/healthz', tls_context=ssl.create_default_context())
            # Plain HTTP on the TLS port gets no HTTP answer.
            answer = raw_exchange(c.port, b'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', 3)
            self.assertFalse(answer.startswith(b'HTTP/1.1 200'))
        finally:
            c.stop()


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console({'Listen': '127.0.0.1:0', 'Max_Clients': '16'})
        cls.addClassCleanup(cls.console.stop)  # last: after everything that talks to it
        cls.console.wait_listening()


    def test_oversized_and_malformed(self):
        head = b'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n'
        cases = [
            (head + b'X-Big: ' + b'a' * 20000 + b'\r\n\r\n', b'431 Request Header Fields Too Large'),
            (b'GET /' + b'a' * 20000 + b' HTTP/1.1\r\n\r\n', b'431 Request Header Fields Too Large'),
            (head + b''.join(b'X-%d: 1\r\n' % i for i in range(70)) + b'\r\n', b'431 Request Header Fields Too Large'),
            (b'a' * 100000, b'431 Request Header Fields Too Large'),  # no line end at all
            (b'HELLO\r\n\r\n', b'400 Bad Request'),
            (b'GET /healthz HTTP/9.9\r\n\r\n', b'400 Bad Request'),
            (b'GET /a b HTTP/1.1\r\n\r\n', b'400 Bad Request'),
            (head + b'No colon here\r\n\r\n', b'400 Bad Request'),
            (head + b' folded: line\r\n\r\n', b'400 Bad Request'),
            (head + b'Content-Length: -1\r\n\r\n', b'400 Bad Request'),
            (head + b'Content-Length: 1\r\nContent-Length: 2\r\n\r\n', b'400 Bad Request'),
            (b'POST /api/dtus/1/offline HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n', b'413 Content Too Large'),
            (b'POST /api/dtus/1/offline HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n', b'411 Length Required'),
            ((b'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n') * 40, b'429 Too Many Requests'),
        ]
        for data, status in cases:
            answer = raw_exchange(self.console.port, data)
            self.assertIn(b'HTTP/1.1 ' + status + b'\r\n', answer, data[:60])
        # Still serving.
        self.assertEqual(request(self.console, 'GET', '/healthz')[0], 200)

    def test_a_stalled_request_is_cut(self):
        start = time.monotonic()
        answer = raw_exchange(self.console.port, b'GET /healthz HTTP/1.1\r\nHost: 127.0.', 20)
        self.assertIn(b'HTTP/1.1 408 Request Timeout', answer)
        self.assertLess(time.monotonic() - start, 15)

    def test_seventeen_clients_against_sixteen(self):
        ask = b'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'

        def served(s):
            s.sendall(ask)
            s.settimeout(5)
            return s.recv(4096).startswith(b'HTTP/1.1 200 OK')

        def one_more():
            # A client that has just closed counts until the server has read its close.
            s = socket.create_connection(('127.0.0.1', self.console.port))
            if served(s):
                return s
            s.close()
            return None
        clients = []
        try:
            for _ in range(16):
                clients.append(wait_for(one_more, 3))
                self.assertIsNotNone(clients[-1])
            # Sixteen served and kept open: the seventeenth is turned away, the sixteen are still served.
            answer = raw_exchange(self.console.port, ask)
            self.assertTrue(answer.startswith(b'HTTP/1.1 503 Service Unavailable\r\n'), answer)
            self.assertTrue(all(served(s) for s in clients))
            clients.pop().close()
            self.assertIsNotNone(wait_for(one_more, 3))
        finally:
            for s in clients:
                if s:
                    s.close()


class ApiTextTest(unittest.TestCase):
    """DTU-chosen bytes that JSON must escape: a quote, a backslash and a control byte (shown as \\xNN)."""

    def test_quote_backslash_and_control_byte_in_an_identifier(self):
        console = Console({'Listen': '127.0.0.1:0'})
        self.addCleanup(console.stop)
        console.wait_listening()
        dtu = RawDtu(console, b'1"\\\x01567890a')
        self.addCleanup(dtu.close)
        shown = '1"\\\\x01567890a'  # as the log writes it
        self.assertTrue(wait_for(lambda: dtu.register() and shown in (online_ids(console) or [])))
        dtu.data(b'\x00\x7f"\\')
        self.assertTrue(wait_for(lambda: any(
            d['id'] == shown and d['packets_up'] == 1 for d in get_json(console, '/api/dtus')[1]['dtus'])))
        texts = [e['text'] for e in get_json(console, '/api/events?since=0')[1]['events']]
        self.assertTrue(any(t.endswith(', Receive Data DTU ID:' + shown + '  Receive Data Len:4') for t in texts), texts)
        status, _, body = request(console, 'GET', '/metrics')
        self.assertIn(b'dcrelay_dtu_received_packets_total{dtu="1\\"\\\\\\\\x01567890a"} 1\n', body)


if __name__ == '__main__':
    unittest.main()
