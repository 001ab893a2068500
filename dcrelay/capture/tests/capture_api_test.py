"""The capture on the status page's API against a real console and dtusim, with a plain HTTP client and
tshark reading what it downloads: start with a filter, stop, list, download; nothing without the token."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ.get('DCRELAY_HTTP_TESTS', os.path.join(os.path.dirname(__file__), '../../http/tests')))
from rig import Console, Sim, request, wait_for  # noqa: E402

TOKEN = 'capture-test-token-0123456789abcdef'
LUA = os.environ.get('DTU_LUA', os.path.join(os.path.dirname(__file__), '../wireshark/dtu.lua'))


def call(console, method, path, body=None, token=TOKEN):
    headers = {'Authorization': 'Bearer ' + token} if token else {}
    if body is not None:
        headers['Content-Type'] = 'application/json'
        body = json.dumps(body).encode()
    return request(console, method, path, headers, body)


def state(console):
    status, _, body = call(console, 'GET', '/api/capture')
    assert status == 200, (status, body)
    return json.loads(body)


def tshark(path, *fields):
    args = ['tshark', '-n', '-X', 'lua_script:' + LUA, '-r', path, '-T', 'fields', '-E', 'separator=|']
    for f in fields:
        args += ['-e', f]
    r = subprocess.run(args, capture_output=True, text=True, timeout=120)
    errors = [line for line in r.stderr.splitlines() if line and not line.startswith('Running as user')]
    return r.returncode, errors, [line for line in r.stdout.splitlines() if line]


class CaptureApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console({'Listen': '127.0.0.1:0', 'Token': TOKEN})
        cls.console.wait_listening()
        cls.sim = Sim(cls.console, '--count', '2', '--first-id', '13900000001', '--rate', '20', '--status-interval', '0')
        if not wait_for(lambda: cls.console.out().count(', Receive Data DTU ID:') >= 10):
            raise AssertionError('dtusim sends nothing:\n' + cls.console.out())

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.console.stop()

    def test_nothing_without_the_token(self):
        for method, path, body in [('GET', '/api/capture', None), ('POST', '/api/capture', {'action': 'start'}),
                                   ('GET', '/api/capture/capture-20260101-000000-1.pcapng', None)]:
            for token in (None, 'wrong'):
                status, _, _ = call(self.console, method, path, body, token=token)
                self.assertEqual(status, 401, (method, path, token))
        self.assertFalse(state(self.console)['active'], 'nothing was started')

    def test_start_with_a_filter_stop_list_and_download(self):
        status, _, body = call(self.console, 'POST', '/api/capture', {'action': 'start', 'dtus': ['13900000002'],
                                                                      'ports': 'none'})
        self.assertEqual(status, 200, body)
        started = json.loads(body)
        self.assertEqual((started['active'], started['dtus'], started['ports']), (True, '13900000002', 'none'))
        self.assertTrue(wait_for(lambda: state(self.console)['packets'] >= 40, 10))
        # The file while it is written: whole blocks only, and the packets its writer's thread has put
        # on disk (it may be a batch behind the count on a busy machine).
        name = state(self.console)['files'][-1]['name']

        def partial_frames():
            status, headers, partial = call(self.console, 'GET', '/api/capture/' + name)
            self.assertEqual(status, 200)
            self.assertEqual(headers['content-disposition'], 'attachment; filename="%s"' % name)
            with tempfile.NamedTemporaryFile(suffix='.pcapng') as f:
                f.write(partial)
                f.flush()
                code, errors, lines = tshark(f.name, 'dtu.id')
            self.assertEqual((code, errors), (0, []))
            return lines
        self.assertTrue(wait_for(partial_frames, 10), 'a download while the file is written holds its packets')

        status, _, body = call(self.console, 'POST', '/api/capture', {'action': 'stop'})
        self.assertEqual(status, 200, body)
        stopped = json.loads(body)
        self.assertFalse(stopped['active'])
        entry = [f for f in stopped['files'] if f['name'] == name][0]
        status, _, whole = call(self.console, 'GET', '/api/capture/' + name)
        self.assertEqual((status, len(whole)), (200, entry['size']))
        with open(os.path.join(stopped['folder'], name), 'rb') as f:
            self.assertEqual(whole, f.read(), 'the file as it is on disk, byte for byte')
        self.assertEqual(os.stat(os.path.join(stopped['folder'], name)).st_mode & 0o777, 0o640)
        with tempfile.NamedTemporaryFile(suffix='.pcapng') as f:
            f.write(whole)
            f.flush()
            code, errors, lines = tshark(f.name, 'dtu.id', 'dtu.type')
        self.assertEqual((code, errors), (0, []))
        self.assertEqual({line.split('|')[0] for line in lines}, {'13900000002'}, 'only the chosen DTU')
        self.assertEqual({line.split('|')[1] for line in lines}, {'0x09', '0x85'})

    def test_refusals(self):
        for body, why in [({'action': 'start', 'dtus': ['1390000000199']}, '1 to 11 printable characters'),
                          ({'action': 'start', 'ports': ['COM0']}, 'COM1 to COM255'),
                          ({'action': 'start', 'dtus': 5}, 'a list of names'),
                          ({'action': 'pause'}, '"start" or "stop"')]:
            status, _, reply = call(self.console, 'POST', '/api/capture', body)
            self.assertEqual(status, 400, body)
            self.assertIn(why, json.loads(reply)['error'])
        status, _, reply = request(self.console, 'POST', '/api/capture', {'Authorization': 'Bearer ' + TOKEN}, b'[')
        self.assertEqual(status, 400)
        for name in ['..%2FSysConf.ini', 'SysConf.ini', 'capture-20260101-000000-1.pcapng', 'a/b']:
            self.assertEqual(call(self.console, 'GET', '/api/capture/' + name)[0], 404, name)


if __name__ == '__main__':
    unittest.main()
