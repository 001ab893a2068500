"""The status page in a real browser (headless Chromium through Selenium) against a real console with
dtusim DTUs and a DTU of the test's own whose identifier is markup. DCRELAY_SCREENSHOT=file.png writes a
screenshot of the page (the README's docs/status-page.png is made so)."""
import os
import time
import unittest

from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
from selenium.webdriver.common.by import By

from browser import Browser
from rig import Console, RawDtu, Sim, wait_for

TOKEN = 'browser-test-token-0123456789'
HOSTILE = b'<b>X</b>123'


class Page:
    """Reads the page as it is at one moment (it is rebuilt every second)."""

    def __init__(self, browser):
        self.d = browser.driver

    def table(self):
        """{identifier text: {'html': the cell's markup, 'button': whether the row has one}}."""
        return self.d.execute_script(
            "const out = {};"
            "for (const r of document.querySelectorAll('#dtus tbody tr')) {"
            "  const c = r.querySelector('td.id');"
            "  out[c.textContent] = {html: c.innerHTML, button: r.querySelector('button') !== null};"
            "}"
            "return out;")

    def ids(self):
        return set(self.table())

    def events(self):
        return self.d.execute_script("return [...document.querySelectorAll('#events li')].map(li => li.textContent);")

    def click_offline(self, ident):
        for _ in range(20):
            try:
                for row in self.d.find_elements(By.CSS_SELECTOR, '#dtus tbody tr'):
                    if row.get_attribute('data-id') == ident:
                        row.find_element(By.CSS_SELECTOR, 'button.offline').click()
                        return True
            except StaleElementReferenceException:  # rebuilt under the click: try again
                continue
        return False


class WithToken(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.console = Console({'Listen': '127.0.0.1:0', 'Token': TOKEN},
                              commands=[['ports', 'add', 'COM5', '--protocol', 'modbus', '--group', '8'],
                                        ['modules', 'add', 'COM5', '13900000101'],
                                        ['modules', 'add', 'COM5', '13900000102']])
        cls.addClassCleanup(cls.console.stop)  # last: after everything that talks to it
        cls.console.wait_listening()
        cls.sim = Sim(cls.console, '--count', '4', '--first-id', '13900000101', '--rate', '5', '--size', '12')
        cls.addClassCleanup(cls.sim.stop)
        cls.hostile = RawDtu(cls.console, HOSTILE)
        cls.addClassCleanup(cls.hostile.close)
        assert cls.hostile.register()
        cls.hostile.data(b'\x01\x03\x00\x00\x00\x02')
        cls.browser = Browser()
        cls.addClassCleanup(cls.browser.quit)
        cls.page = Page(cls.browser)
        cls.browser.driver.get(cls.console.url)
        d = cls.browser.driver
        wait_for(lambda: d.find_element(By.ID, 'login').is_displayed())
        d.find_element(By.ID, 'token').send_keys(TOKEN)
        d.find_element(By.CSS_SELECTOR, '#login-form button').click()


    def test_1_table_shows_the_dtus_and_the_hostile_identifier_as_text(self):
        expected = {'13900000101', '13900000102', '13900000103', '13900000104', HOSTILE.decode()}
        self.assertTrue(wait_for(lambda: expected <= self.page.ids(), 10), self.page.ids())
        # The identifier is those characters in a cell; no element was made from it.
        self.assertEqual(self.browser.driver.find_elements(By.CSS_SELECTOR, '#dtus b, #events b'), [])
        self.assertEqual(self.page.table()[HOSTILE.decode()]['html'], '&lt;b&gt;X&lt;/b&gt;123')
        self.assertTrue(all(row['button'] for row in self.page.table().values()))
        header = [th.text for th in self.browser.driver.find_elements(By.CSS_SELECTOR, '#dtus thead th')]
        self.assertEqual(header[:7], ['终端编号', '登录时间', '最后注册时间', '终端IP地址', '终端端口', '网关IP地址', '网关端口'])
        self.assertIn('在线终端 5 / 500', self.browser.driver.find_element(By.ID, 'service').text)
        ports = self.browser.driver.find_element(By.ID, 'ports').text
        self.assertIn('COM5', ports)
        self.assertIn('13900000101, 13900000102', ports)
        if os.environ.get('DCRELAY_SCREENSHOT'):
            # A few points of the plot (one per 10 s) make the trend readable.
            wait_for(lambda: len(self.browser.driver.execute_script(
                "return fetch('/api/history', {headers: {Authorization: 'Bearer ' + sessionStorage.getItem("
                "'dcrelay-token')}}).then(r => r.json()).then(h => h.points);") or []) >= 5, 60, 1)
            time.sleep(11)  # the page reads the plot every 10 s
            self.browser.driver.save_screenshot(os.environ['DCRELAY_SCREENSHOT'])

    def test_2_event_lines_come_as_they_happen(self):
        newcomer = RawDtu(self.console, b'13900000199')
        try:
            newcomer.register()
            self.assertTrue(wait_for(lambda: any(', Register Data DTU ID:13900000199' in t for t in self.page.events()), 3))
            # Again: after the screenshot's minute its first line is no longer among the last 500.
            self.hostile.register()
            self.assertTrue(wait_for(lambda: any(', Register Data DTU ID:<b>X</b>123' in t for t in self.page.events()), 3))
            # The filter keeps the lines holding its text.
            box = self.browser.driver.find_element(By.ID, 'event-filter')
            box.send_keys('13900000199')
            self.assertTrue(all('13900000199' in t for t in self.page.events()))
            box.clear()
            box.send_keys(' ')  # clear() sends no input event
            box.clear()
        finally:
            newcomer.close()

    def test_3_a_dtu_logging_off_leaves_the_table_within_two_seconds(self):
        self.assertTrue(wait_for(lambda: HOSTILE.decode() in self.page.ids(), 5))
        self.hostile.log_off()
        start = time.monotonic()
        self.assertTrue(wait_for(lambda: HOSTILE.decode() not in self.page.ids(), 2.0))
        self.assertLess(time.monotonic() - start, 2.0)

    def test_4_take_off_line_with_the_token(self):
        self.assertTrue(wait_for(lambda: '13900000103' in self.page.ids(), 5))
        self.assertTrue(self.page.click_offline('13900000103'))
        alert = wait_for(lambda: self._alert(), 3)
        self.assertEqual(alert.text, '确定使13900000103下线吗？')
        alert.accept()
        self.assertTrue(wait_for(lambda: '13900000103' not in self.page.ids(), 3))
        self.assertTrue(self.console.wait_out(', HTTP Take Off Line DTU ID:13900000103  From 127.0.0.1', 3))

    def test_5_the_table_and_its_buttons_fit_a_1280_pixel_screen(self):
        d = self.browser.driver
        d.set_window_size(1280, 1100)
        try:
            self.assertTrue(wait_for(lambda: d.execute_script("return window.innerWidth;") <= 1280, 3))
            time.sleep(1.5)  # a refresh at the new width
            scroll = "const s = document.querySelector('#dtus').parentElement;"
            self.assertTrue(d.execute_script("return document.querySelectorAll('#dtus button.offline').length > 0;"))
            widths = d.execute_script(scroll + "return [s.scrollWidth, s.clientWidth];")
            self.assertLessEqual(widths[0], widths[1], 'the table scrolls sideways: %s' % widths)
        finally:
            d.set_window_size(1400, 1100)

    def _alert(self):
        try:
            return self.browser.driver.switch_to.alert
        except NoAlertPresentException:
            return None


class ReadOnly(unittest.TestCase):
    def test_no_button_and_the_action_is_refused(self):
        console = Console({'Listen': '127.0.0.1:0'})
        browser = None
        sim = None
        try:
            console.wait_listening()
            sim = Sim(console, '--count', '2', '--first-id', '13900000201', '--rate', '2')
            browser = Browser()
            page = Page(browser)
            browser.driver.get(console.url)
            self.assertTrue(wait_for(lambda: {'13900000201', '13900000202'} <= page.ids(), 10))
            self.assertEqual(browser.driver.find_elements(By.CSS_SELECTOR, '#dtus button'), [])
            self.assertIn('只读', browser.driver.find_element(By.ID, 'readonly').text)
            status = browser.driver.execute_async_script(
                "const done = arguments[0];"
                "fetch('/api/dtus/13900000201/offline', {method: 'POST'}).then(r => done(r.status));")
            self.assertEqual(status, 403)
            time.sleep(1.2)
            self.assertIn('13900000201', page.ids())
        finally:
            if browser:
                browser.quit()
            if sim:
                sim.stop()
            console.stop()


if __name__ == '__main__':
    unittest.main()
