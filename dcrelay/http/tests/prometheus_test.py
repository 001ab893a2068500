"""/metrics against real Prometheus tools: promtool's lint accepts it, and a prometheus server started
here on a free loopback port scrapes the console every second (with the token) and answers the number of
DTUs on line through its query API."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

from rig import Console, RawDtu, Sim, free_port, request, wait_for

TOKEN = 'prometheus-test-token-0123456789'


def tool(name):
    return shutil.which(name) or '/usr/bin/' + name


class Metrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console({'Listen': '127.0.0.1:0', 'Token': TOKEN},
                              commands=[['ports', 'add', 'COM5', '--protocol', 'modbus', '--group', '8'],
                                        ['modules', 'add', 'COM5', '13900000301']])
        cls.addClassCleanup(cls.console.stop)  # last: after everything that talks to it
        cls.console.wait_listening()
        cls.sim = Sim(cls.console, '--count', '3', '--first-id', '13900000301', '--rate', '5')
        cls.addClassCleanup(cls.sim.stop)
        # An identifier that needs the label escapes: a quote and a backslash.
        cls.odd = RawDtu(cls.console, b'13"9\\000003')
        cls.addClassCleanup(cls.odd.close)
        cls.odd.register()
        cls.odd.data(b'abc')
        if not wait_for(lambda: b'\ndcrelay_dtus_online 4\n' in cls.metrics(), 10):
            raise AssertionError(cls.metrics().decode())


    @classmethod
    def metrics(cls):
        return request(cls.console, 'GET', '/metrics', {'Authorization': 'Bearer ' + TOKEN})[2]

    def test_promtool_lint_accepts_the_metrics(self):
        body = self.metrics()
        self.assertIn(b'dcrelay_dtu_received_bytes_total{dtu="13\\"9\\\\000003"} 3\n', body)
        self.assertIn(b'dcrelay_port_writes_total{port="COM5"} ', body)
        self.assertIn(b'dcrelay_build_info{version="', body)
        r = subprocess.run([tool('promtool'), 'check', 'metrics'], input=body, capture_output=True)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b'', b''))

    def test_a_prometheus_server_scrapes_every_second(self):
        folder = tempfile.mkdtemp(prefix='dcrelay-prometheus-')
        port = free_port()
        with open(os.path.join(folder, 'prometheus.yml'), 'w') as f:
            f.write('global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n'
                    'scrape_configs:\n  - job_name: dcrelay\n    scrape_interval: 1s\n'
                    '    authorization:\n      type: Bearer\n      credentials: %s\n'
                    '    static_configs:\n      - targets: ["127.0.0.1:%d"]\n' % (TOKEN, self.console.port))
        with open(os.path.join(folder, 'log.txt'), 'wb') as log:
            server = subprocess.Popen([tool('prometheus'), '--config.file=' + os.path.join(folder, 'prometheus.yml'),
                                       '--storage.tsdb.path=' + os.path.join(folder, 'data'),
                                       '--web.listen-address=127.0.0.1:%d' % port], stdout=log, stderr=log)
        try:
            def query(q):
                url = 'http://127.0.0.1:%d/api/v1/query?%s' % (port, urllib.parse.urlencode({'query': q}))
                try:
                    with urllib.request.urlopen(url, timeout=2) as r:
                        result = json.load(r)['data']['result']
                        return result[0]['value'][1] if result else None
                except OSError:
                    return None
            self.assertEqual(wait_for(lambda: query('dcrelay_dtus_online'), 20, 0.25), '4')
            self.assertEqual(query('up{job="dcrelay"}'), '1')
            # Every second: within 6 s of scraping, several samples.
            self.assertTrue(wait_for(lambda: int(query('count_over_time(dcrelay_dtus_online[10s])') or 0) >= 5, 12, 0.5))
            self.assertTrue(wait_for(lambda: float(query('rate(dcrelay_received_packets_total[5s])') or 0) > 0, 10, 0.5))
        finally:
            server.terminate()
            server.wait(10)
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    unittest.main()
