// The front panel: shows what the board publishes and sends each control as one
// command in the scenario's grammar. Text from the board is only ever set as text.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { radio: {}, phone: { modelled: false }, ended: '', line: '' };
const kKeepLines = 1000;

// --- commands --------------------------------------------------------------------

function hex2(n) { return n.toString(16).toUpperCase().padStart(2, '0'); }

// One console key in the grammar: printable ASCII as it is, anything else escaped.
function keyCommand(ch) {
  const c = ch.charCodeAt(0);
  if (ch === '\\') return 'key \\\\';
  if (c > 0x20 && c < 0x7f) return 'key ' + ch;
  if (c === 13) return 'key \\r';
  if (c === 27) return 'key \\e';
  return 'key \\x' + hex2(c & 0xff);
}

function typeCommand(text) {
  let q = '';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (ch === '"' || ch === '\\') q += '\\' + ch;
    else if (c < 0x20 || c === 0x7f) q += '\\x' + hex2(c);
    else q += ch;
  }
  return 'type "' + q + '"';
}

// Commands go one at a time, each once the one before was answered: posted together,
// they could reach the board in any order.
let sending = Promise.resolve();
function send(command) {
  sending = sending.then(() => post(command));
  return sending;
}

async function post(command) {
  const answer = $('answer');
  try {
    const res = await fetch('command', {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain; charset=utf-8', 'X-Kardo-Panel': '1' },
      body: command,
    });
    const text = (await res.text()).trim();
    answer.textContent = res.ok ? text : `refused (${res.status}): ${text}`;
    answer.className = res.ok ? 'answer ok' : 'answer bad';
  } catch (e) {
    answer.textContent = `not sent: ${command} (the board is gone)`;
    answer.className = 'answer bad';
  }
}

// --- what the board publishes ------------------------------------------------------

function setFlag(el, on) { el.classList.toggle('on', !!on); }

// Each message is the board's whole state: a page left open that reaches the next run
// at the same address is told so by a state without an end.
function showBoard(b) {
  $('vtime').textContent = Number(b.time).toFixed(2);
  $('mode').textContent = b.fast ? 'fast' : 'real time';
  state.phone.modelled = b.phone;
  state.ended = b.ended || '';
  const p = $('ended');
  p.textContent = b.ended ? 'The run has ended: ' + b.ended + '.' : '';
  p.hidden = !b.ended;
  enableControls();
}

function showDecoder(d) {
  $('dec-kbps').textContent = d.kbps ? d.kbps + ' kbit/s' : '–';
  $('dec-format').textContent = d.rate
    ? `MPEG ${d.mpeg} layer III, ${d.rate / 1000} kHz, ${d.channels === 1 ? 'mono' : 'stereo'}`
    : '–';
  $('dec-gaps').textContent = d.gaps;
  $('dec-resets').textContent = d.resets;
}

function showRadio(r) {
  state.radio = r;
  const chars = $('radio-chars');
  chars.replaceChildren();
  const text = Array.from(r.display || '');
  for (let i = 0; i < 8; ++i) {
    const cell = document.createElement('span');
    cell.textContent = text[i] !== undefined ? text[i] : ' ';
    chars.appendChild(cell);
  }
  chars.setAttribute('data-text', text.join(''));
  $('radio-disc').textContent = r.disc;
  $('radio-track').textContent = r.track;
  $('radio-tracks').textContent = r.tracks;
  $('radio-time').textContent = r.time;
  setFlag($('radio-random'), r.random);
  setFlag($('radio-source'), r.selected);
}

// The phone's screen: its menu with the player's accessory entry, or the submenu the
// player sent, its pre-selected item marked. Choosing an item is what the user does.
function showPhone(p) {
  state.phone = p;
  const sub = !!(p.modelled && p.submenu);
  $('phone-title').textContent = sub ? p.title : 'Accessories';
  const list = $('phone-items');
  list.replaceChildren();
  const items = sub ? (p.items || []) : (p.modelled && p.entry ? [p.entry] : []);
  items.forEach((text, i) => {
    const li = document.createElement('li');
    li.textContent = text;
    if (sub ? i + 1 === p.selected : true) li.classList.add('selected');
    li.addEventListener('click', () => send(sub ? 'phone select ' + (i + 1) : 'phone open'));
    list.appendChild(li);
  });
  $('phone-absent').hidden = !!p.modelled;
  enableControls();
}

// The console as a terminal shows it: the board sends ended lines and the line being
// written (carriage returns already applied).
function showConsole(c) {
  const term = $('term');
  const follow = term.scrollTop + term.clientHeight >= term.scrollHeight - 4;
  if (c.whole) term.replaceChildren();
  let current = term.lastChild && term.lastChild.classList.contains('current') ? term.lastChild : null;
  for (const line of c.lines) {
    const div = document.createElement('div');
    div.textContent = line;
    term.insertBefore(div, current);
  }
  if (!current) {
    current = document.createElement('div');
    current.className = 'current';
    term.appendChild(current);
  }
  current.textContent = c.line;
  while (term.childNodes.length > kKeepLines) term.removeChild(term.firstChild);
  if (follow) term.scrollTop = term.scrollHeight;
  state.line = c.line;
  enableAnswer();
}

// The program's prompts as it prints them (l, s, t, z): while it waits for the number,
// the line being written starts with one. Anything typed then is the answer; with no
// prompt open, the same characters would be keys, and most keys end the player.
const kPrompt = new RegExp(String.raw`^(?:Current Level: \d+ / Enter new level \(1\.\.\d+\)` +
                           String.raw`|Select subdirectory \(1\.\.\d+\)|Enter track number \(1\.\.\d+\)` +
                           String.raw`|Enter new track number \(global / 0\.\.-?\d+\)): `);
function promptOpen() { return !state.ended && kPrompt.test(state.line); }

// Why the answer field takes nothing now; '' while it does.
function answerClosed() {
  if (state.ended) return 'The run has ended.';
  if (!promptOpen()) return 'No prompt is open: the keys l, s, t and z ask for a number.';
  return '';
}

function enableAnswer() {
  const why = answerClosed();
  const input = $('type-text');
  input.disabled = !!why;
  input.placeholder = state.ended ? 'the run has ended' : why ? 'no prompt open' : 'answer the prompt, Enter sends it';
  input.title = why;
  $('type-why').textContent = why;
}

function enableControls() {
  const ended = !!state.ended;
  document.querySelectorAll('.radio button').forEach((b) => { b.disabled = ended; });
  document.querySelectorAll('.phone button').forEach((b) => { b.disabled = ended || !state.phone.modelled; });
  document.querySelectorAll('.console button, #power').forEach((b) => { b.disabled = ended; });
  enableAnswer();
}

// The browser connects again by itself after a lost connection, but gives up for good
// on an answer that is no stream (every place taken): then a new feed, a second later.
function connect() {
  const events = new EventSource('events');
  const link = $('link');
  events.onopen = () => { link.textContent = 'live'; link.className = 'link on'; };
  events.onerror = () => {
    link.textContent = state.ended ? 'ended' : 'reconnecting…';
    link.className = 'link off';
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, 1000);
  };
  const on = (name, fn) => events.addEventListener(name, (ev) => fn(JSON.parse(ev.data)));
  // The board lets go of a page that does not show, within seconds, that it reads.
  on('ping', (word) => fetch('alive', { method: 'POST', headers: { 'X-Kardo-Panel': '1' }, body: word })
    .catch(() => {}));
  on('board', showBoard);
  on('decoder', showDecoder);
  on('radio', showRadio);
  on('phone', showPhone);
  on('console', showConsole);
}

// --- controls ----------------------------------------------------------------------

document.querySelectorAll('[data-cmd]').forEach((b) => b.addEventListener('click', () => send(b.dataset.cmd)));
document.querySelectorAll('[data-key]').forEach((b) => b.addEventListener('click', () => send(keyCommand(b.dataset.key))));

// Track up and down ask the radio for the track beside the one it shows, as its own
// buttons do: up wraps after the disc's last track to 1, down stays at 1.
$('track-up').addEventListener('click', () => {
  const r = state.radio;
  const up = r.track + 1;
  send('radio track ' + (up > r.tracks && r.tracks > 0 ? 1 : up));
});
$('track-down').addEventListener('click', () => {
  const r = state.radio;
  send('radio track ' + (r.track > 1 ? r.track - 1 : 1));
});
$('random').addEventListener('click', () => send('radio random ' + (state.radio.random ? 'off' : 'on')));
$('phone-choose').addEventListener('click', () =>
  send(state.phone.submenu ? 'phone select ' + (state.phone.selected || 1) : 'phone open'));

// The prompt may have closed since the field was enabled (a key on the terminal answered
// it): then the answer stays here rather than reach the player as keys.
$('type-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const input = $('type-text');
  const why = answerClosed();
  if (why) {
    $('answer').textContent = 'not sent: ' + why;
    $('answer').className = 'answer bad';
    return;
  }
  send(typeCommand(input.value + '\r'));
  input.value = '';
});

$('term').addEventListener('keydown', (ev) => {
  if (ev.ctrlKey || ev.altKey || ev.metaKey) return;
  let ch = null;
  if (ev.key.length === 1) ch = ev.key;
  else if (ev.key === 'Enter') ch = '\r';
  else if (ev.key === 'Escape') ch = '\x1b';
  else if (ev.key === 'Backspace') ch = '\b';
  if (ch === null || ch.codePointAt(0) > 0x7f) return;
  ev.preventDefault();
  send(keyCommand(ch));
});

// Served to a network, the page was first opened with its token in the address; the
// browser keeps it now (a cookie), so the address bar need not show it to onlookers.
if (new URLSearchParams(location.search).has('token')) history.replaceState(null, '', location.pathname);

enableControls();
connect();
