// The status page: reads the console's JSON API once a second and shows it. Every text that comes
// from the console (identifiers, addresses, event lines) is put in with textContent, never as markup.
'use strict';

const TOKEN_KEY = 'dcrelay-token';
const state = {
  token: sessionStorage.getItem(TOKEN_KEY) || '',
  actions: false,
  dtus: [],
  sortKey: 'id',
  sortUp: true,
  lastEvent: 0,
  events: [],
  history: [],
  historyAt: 0,
};

function $(id) { return document.getElementById(id); }

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

async function api(path, options) {
  const opts = Object.assign({ headers: {} }, options || {});
  if (state.token) opts.headers['Authorization'] = 'Bearer ' + state.token;
  const r = await fetch(path, opts);
  if (r.status === 401) {
    const err = new Error('unauthorized');
    err.unauthorized = true;
    throw err;
  }
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || ('HTTP ' + r.status));
  return body;
}

function showLogin(message) {
  $('main').hidden = true;
  $('login').hidden = false;
  $('login-error').textContent = message || '';
}

function showMain() {
  $('login').hidden = true;
  $('main').hidden = false;
}

function renderService(s) {
  const box = $('service');
  box.replaceChildren();
  const sv = s.service;
  box.append(el('span', '服务: ' + sv.transport + ' ' + sv.port + '  状态 '));
  box.append(el('span', sv.state, sv.running ? 'running' : 'stopped'));
  box.append(el('span', '  自 ' + sv.since + '  在线终端 ' + sv.online + ' / ' + sv.capacity));
  $('clock').textContent = s.time;
  $('footer').textContent = 'dcrelay ' + s.version;
  $('online-count').textContent = '(' + sv.online + ')';
  state.actions = s.actions;
  $('readonly').textContent = s.actions ? '' : '只读 (未设置令牌或未登录)';
  renderMqtt(s.mqtt);
}

function renderMqtt(m) {
  const body = $('mqtt').tBodies[0];
  body.replaceChildren();
  const rows = m.enabled
    ? [['状态', m.connected ? '已连接' : m.state], ['服务器', m.broker], ['排队', m.queued], ['丢弃', m.dropped],
       ['最后错误', m.last_error || '无']]
    : [['状态', '未启用']];
  for (const [k, v] of rows) {
    const tr = el('tr');
    tr.append(el('th', k), el('td', v));
    body.append(tr);
  }
}

function matches(d, f) {
  if (!f) return true;
  return [d.id, d.terminal_ip, d.gateway_ip, d.port, d.mapping, String(d.terminal_port), String(d.gateway_port)]
    .some((v) => String(v).toLowerCase().includes(f));
}

function compare(a, b) {
  const x = a[state.sortKey], y = b[state.sortKey];
  const r = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
  return state.sortUp ? r : -r;
}

// The table's columns: the field shown and the cell's class.
const DTU_COLUMNS = [
  ['id', 'id'], ['login_time'], ['last_register_time'], ['terminal_ip'], ['terminal_port', 'num'], ['gateway_ip'],
  ['gateway_port', 'num'], ['packets_up', 'num'], ['bytes_up', 'num'], ['packets_down', 'num'], ['bytes_down', 'num'],
  ['last_data_time'], ['port'], ['mapping'],
];
// A row per DTU on line, kept from one second to the next: only the texts that changed are written,
// so that the browser does not lay out 500 new rows every second.
const dtuRows = new Map();

function dtuRow(d) {
  let r = dtuRows.get(d.id);
  if (!r) {
    const tr = el('tr');
    tr.dataset.id = d.id;
    const cells = DTU_COLUMNS.map(([, cls]) => el('td', null, cls));
    const act = el('td', null, 'action-col');
    tr.append(...cells, act);
    r = { tr, cells, act, texts: [], actions: false };
    dtuRows.set(d.id, r);
  }
  DTU_COLUMNS.forEach(([key], i) => {
    const v = d[key];
    const text = v === undefined || v === null ? '' : String(v);
    if (r.texts[i] !== text) {
      r.texts[i] = text;
      r.cells[i].textContent = text;
    }
  });
  if (r.actions !== state.actions) {
    r.actions = state.actions;
    r.act.replaceChildren();
    if (state.actions) {
      const b = el('button', '分离终端', 'offline');
      b.addEventListener('click', () => takeOffline(d.id));
      r.act.append(b);
    }
  }
  return r.tr;
}

function renderDtus() {
  const f = $('dtu-filter').value.trim().toLowerCase();
  const online = new Set(state.dtus.map((d) => d.id));
  for (const id of dtuRows.keys()) if (!online.has(id)) dtuRows.delete(id);
  const rows = state.dtus.filter((d) => matches(d, f)).sort(compare).map(dtuRow);
  const body = $('dtus').tBodies[0];
  const shown = body.rows;
  if (shown.length !== rows.length || rows.some((tr, i) => shown[i] !== tr)) {
    const frag = document.createDocumentFragment();
    frag.append(...rows);
    body.replaceChildren(frag);
  }
  for (const th of $('dtus').tHead.rows[0].cells) {
    th.classList.toggle('sorted-asc', th.dataset.key === state.sortKey && state.sortUp);
    th.classList.toggle('sorted-desc', th.dataset.key === state.sortKey && !state.sortUp);
  }
}

async function takeOffline(id) {
  if (!confirm('确定使' + id + '下线吗？')) return;
  try {
    await api('/api/dtus/' + encodeURIComponent(id) + '/offline', { method: 'POST' });
  } catch (e) {
    alert('分离终端失败: ' + e.message);
  }
  refresh();
}

function renderPorts(p) {
  const body = $('ports').tBodies[0];
  body.replaceChildren();
  for (const port of p.ports) {
    const tr = el('tr');
    const listeners = port.listeners.map((l) => l.kind + ' ' + l.port + ': 客户 ' + l.clients + ', 请求 ' + l.requests +
      ', 应答 ' + l.answers + ', 超时 ' + l.timeouts + ', 异常 ' + l.exceptions).join('; ');
    tr.append(el('td', port.name), el('td', port.protocol), el('td', port.held ? '已打开' : '空闲'),
              el('td', port.dtus.join(', ')), el('td', listeners || '无'), el('td', port.writes, 'num'),
              el('td', port.drops, 'num'));
    body.append(tr);
  }
}

function eventShown(e, f) { return !f || e.text.toLowerCase().includes(f); }

// The whole list again (a new filter).
function renderEvents() {
  const f = $('event-filter').value.trim().toLowerCase();
  const list = $('events');
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  const frag = document.createDocumentFragment();
  for (const e of state.events) {
    if (!eventShown(e, f)) continue;
    const li = el('li', e.text);
    li.seq = e.seq;
    frag.append(li);
  }
  list.replaceChildren(frag);
  if (atEnd) list.scrollTop = list.scrollHeight;
}

// New lines at the end, and those no longer among the last 500 gone from the start.
function addEvents(fresh) {
  const f = $('event-filter').value.trim().toLowerCase();
  const list = $('events');
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  const oldest = state.events.length ? state.events[0].seq : Infinity;
  while (list.firstChild && list.firstChild.seq < oldest) list.firstChild.remove();
  const frag = document.createDocumentFragment();
  for (const e of fresh) {
    if (e.seq < oldest || !eventShown(e, f)) continue;
    const li = el('li', e.text);
    li.seq = e.seq;
    frag.append(li);
  }
  list.append(frag);
  if (atEnd) list.scrollTop = list.scrollHeight;
}

function drawPlot() {
  const c = $('plot');
  const g = c.getContext('2d');
  const w = c.width, h = c.height, left = 48, right = 48, top = 10, bottom = 24;
  g.clearRect(0, 0, w, h);
  g.font = '11px sans-serif';
  g.strokeStyle = '#d8dde3';
  g.strokeRect(left, top, w - left - right, h - top - bottom);
  const pts = state.history;
  const now = pts.length ? pts[pts.length - 1][0] : Date.now() / 1000;
  // The last hour; while the console has run less, the time it has (at least ten minutes).
  const span = Math.min(3600, Math.max(600, pts.length ? now - pts[0][0] : 0));
  const t0 = now - span;
  const maxP = Math.max(1, ...pts.map((p) => p[1]));
  const maxO = Math.max(1, ...pts.map((p) => p[2]));
  const x = (t) => left + (t - t0) / span * (w - left - right);
  const line = (idx, max, color) => {
    g.strokeStyle = color;
    g.lineWidth = 1.5;
    g.beginPath();
    pts.forEach((p, i) => {
      const y = top + (1 - p[idx] / max) * (h - top - bottom);
      if (i === 0) g.moveTo(x(p[0]), y); else g.lineTo(x(p[0]), y);
    });
    g.stroke();
  };
  line(1, maxP, '#2c7be5');
  line(2, maxO, '#e5822c');
  g.fillStyle = '#2c7be5';
  g.textAlign = 'right';
  g.fillText(maxP.toFixed(maxP < 10 ? 1 : 0), left - 4, top + 10);
  g.fillText('0', left - 4, h - bottom);
  g.fillStyle = '#e5822c';
  g.textAlign = 'left';
  g.fillText(String(maxO), w - right + 4, top + 10);
  g.fillText('0', w - right + 4, h - bottom);
  g.fillStyle = '#6b7785';
  g.textAlign = 'center';
  const step = span <= 600 ? 120 : span <= 1800 ? 300 : 600;
  for (let ago = 0; ago <= span; ago += step) g.fillText(ago === 0 ? '现在' : '-' + ago / 60 + '分', x(now - ago), h - 8);
}

async function refresh() {
  try {
    const all = await api('/api/all?since=' + state.lastEvent);
    showMain();
    renderService(all.status);
    const cols = all.dtus.columns;
    state.dtus = all.dtus.rows.map((r) => Object.fromEntries(cols.map((c, i) => [c, r[i]])));
    renderDtus();
    renderPorts(all.ports);
    const ev = all.events;
    if (ev.events.length) {
      state.events = state.events.concat(ev.events).slice(-500);
      state.lastEvent = ev.last;
      addEvents(ev.events);
    }
    if (Date.now() - state.historyAt > 10000) {
      state.history = (await api('/api/history')).points;
      state.historyAt = Date.now();
      drawPlot();
    }
  } catch (e) {
    if (e.unauthorized) {
      sessionStorage.removeItem(TOKEN_KEY);
      const had = state.token !== '';
      state.token = '';
      showLogin(had ? '令牌错误' : '');
    } else {
      $('clock').textContent = '连接中断: ' + e.message;
    }
  }
}

function start() {
  $('login-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    state.token = $('token').value.trim();
    $('token').value = '';
    sessionStorage.setItem(TOKEN_KEY, state.token);
    refresh();
  });
  $('dtu-filter').addEventListener('input', renderDtus);
  $('event-filter').addEventListener('input', renderEvents);
  for (const th of $('dtus').tHead.rows[0].cells) {
    if (!th.dataset.key) continue;
    th.addEventListener('click', () => {
      if (state.sortKey === th.dataset.key) state.sortUp = !state.sortUp;
      else { state.sortKey = th.dataset.key; state.sortUp = true; }
      renderDtus();
    });
  }
  drawPlot();
  let busy = false;
  const tick = async () => {
    if (busy) return; // one round at a time: one connection per page
    busy = true;
    await refresh();
    busy = false;
  };
  tick();
  setInterval(tick, 1000);
}

document.addEventListener('DOMContentLoaded', start);
