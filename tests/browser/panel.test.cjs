// The front panel in a real browser: Debian's Chromium, headless, driven by Playwright,
// on the page of a player that runs in real time.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startPlayer, openBrowser, sessionScript, replay } = require('./panel_support.cjs');

async function withPanel(fn, args) {
  const player = await startPlayer(args);
  const browser = await openBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(player.url);
    await fn(page, player);
  } finally {
    await browser.close();
    await player.stop();
  }
}

// Polls `fn` until it is true, at most `ms` of wall time.
async function until(fn, ms, what) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A page's live feed held from here, as a browser holds it, each ping echoed as the
// page's script echoes it: resolves once the board's state arrives; destroy() lets it go.
function holdFeed(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/events' }, (res) => {
      if (res.statusCode !== 200) return reject(new Error('the feed answered ' + res.statusCode));
      let rest = '';
      res.setEncoding('utf8');
      res.on('data', (text) => {
        const events = (rest + text).split('\n\n');
        rest = events.pop();
        for (const ev of events) {
          const ping = /^event: ping\ndata: "([0-9a-f]+)"$/.exec(ev);
          if (!ping) continue;
          const echo = http.request({ host: '127.0.0.1', port, path: '/alive', method: 'POST',
                                      headers: { 'X-Kardo-Panel': '1' } });
          echo.on('error', () => {});
          echo.end(ping[1]);
        }
      });
      res.once('data', () => resolve(req));
    });
    req.on('error', () => {});  // a feed let go ends with an error here
  });
}

const resetTimes = (lines) =>
  lines.filter((l) => l.endsWith(' decoder: software reset')).map((l) => parseFloat(l));

test('the page loads and shows the board live', () => withPanel(async (page) => {
  assert.equal(await page.title(), 'KARDO front panel');
  await page.locator('#link', { hasText: 'live' }).waitFor({ timeout: 30000 });
  await page.locator('#term', { hasText: 'Total files in database: 31' }).waitFor({ timeout: 30000 });
  await page.locator('#dec-kbps', { hasText: 'kbit/s' }).waitFor({ timeout: 30000 });
  assert.match(await page.locator('#dec-format').textContent(), /^MPEG .* layer III, .* kHz, (mono|stereo)$/);
  assert.equal(await page.locator('#mode').textContent(), 'real time');
  const t0 = parseFloat(await page.locator('#vtime').textContent());
  await page.waitForTimeout(500);
  assert.ok(parseFloat(await page.locator('#vtime').textContent()) > t0, 'virtual time goes on');
}));

test('a track that starts is on the page within a second of wall time', () => withPanel(async (page, player) => {
  // The second track: the page was open and live well before it started. The board
  // writes the console out at every sleep of the program, so the transcript file shows
  // the line as soon as the program has printed it.
  const line = 'Starting track 1: Chansons\\Crème brûlée.mp3';
  // Its folder's name is what the radio shows: eight characters of it.
  const named = page.locator('#radio-chars[data-text="Chansons"]');
  const printed = (async () => {
    while (!player.console().includes(line)) await new Promise((r) => setTimeout(r, 10));
    return Date.now();
  })();
  await page.locator('#term div', { hasText: line }).waitFor({ timeout: 60000 });
  const shown = Date.now();
  await named.waitFor({ timeout: 60000 });
  const displayed = Date.now();
  const at = await printed;
  const lag = (shown - at) / 1000, display = (displayed - at) / 1000;
  assert.ok(lag < 1.0, `on the console ${lag.toFixed(3)} s after the program printed it`);
  assert.ok(display < 1.0, `on the radio's display ${display.toFixed(3)} s after the program printed it`);
}));

test('power off from the page ends the run', () => withPanel(async (page, player) => {
  await page.locator('#term', { hasText: 'Starting track 0' }).waitFor({ timeout: 30000 });
  await page.click('#power');
  const { code } = await player.exited;
  assert.equal(code, 0);
  await page.locator('#ended', { hasText: 'The run has ended: power off.' }).waitFor({ timeout: 30000 });
  assert.ok(await page.locator('#power').isDisabled());
  assert.ok(player.eventLines().some((l) => /^[0-9.]+ board: power off$/.test(l)));
}));

test('console keys from the page drive the player, and the session replays as a script', () =>
  withPanel(async (page, player) => {
    const term = page.locator('#term');
    await term.locator('div', { hasText: 'Starting track 0:' }).waitFor({ timeout: 30000 });
    // The status line, rewritten in place as a terminal shows it.
    await term.locator('div.current', { hasText: /^ +[0-9]+k +[0-9]{8} +00:0[0-9]$/ }).waitFor({ timeout: 30000 });
    await page.click('[data-key="n"]');
    await term.locator('div', { hasText: 'Starting track 1:' }).waitFor({ timeout: 30000 });
    await page.click('[data-key="z"]');
    await term.locator('div.current', { hasText: 'Enter new track number (global / 0..30):' }).waitFor({ timeout: 30000 });
    await page.fill('#type-text', '5');
    await page.press('#type-text', 'Enter');
    await term.locator('div', { hasText: 'Starting track 5: Klassik' }).waitFor({ timeout: 30000 });
    await page.click('#power');
    await player.exited;

    const lines = player.eventLines();
    const script = sessionScript(lines);
    assert.match(script, /^[0-9.]+ key n\n[0-9.]+ key z\n[0-9.]+ type "5\\x0D"\n[0-9.]+ power off\n$/);
    // The key was taken mid-track: the next track started at once, not at the end of the first.
    const keyAt = parseFloat(script);
    const next = resetTimes(lines).find((t) => t > keyAt);
    assert.ok(next - keyAt < 0.5, `key n at ${keyAt} s, the next track at ${next} s`);
    const transcript = player.console();
    assert.match(transcript, /Starting track 1: .*\n[^]*Starting track 5: /);
    assert.equal(replay(script).console, transcript, 'the same transcript, status lines and all');
  }));

test('the answer field takes an answer only while a prompt is open', () => withPanel(async (page, player) => {
  const term = page.locator('#term');
  const field = page.locator('#type-text');
  const why = page.locator('#type-why');
  await term.locator('div', { hasText: 'Starting track 0:' }).waitFor({ timeout: 30000 });
  const closed = 'No prompt is open: the keys l, s, t and z ask for a number.';
  assert.ok(await field.isDisabled(), 'no prompt before a key asks for one');
  assert.equal(await why.textContent(), closed);
  assert.ok(await why.isVisible());
  // Forced through with no prompt open, an answer stays on the page: as keys, "5" and
  // Enter would end the player.
  await page.evaluate(() => {
    document.getElementById('type-text').value = '5';
    document.getElementById('type-form').requestSubmit();
  });
  await page.locator('#answer', { hasText: 'not sent: ' + closed }).waitFor({ timeout: 30000 });
  const prompts = [
    ['l', /^Current Level: 1 \/ Enter new level \(1\.\.1\): $/, '1'],
    ['z', /^Enter new track number \(global \/ 0\.\.30\): $/, '5'],
  ];
  for (const [key, prompt, answer] of prompts) {
    await page.click(`[data-key="${key}"]`);
    await term.locator('div.current', { hasText: prompt }).waitFor({ timeout: 30000 });
    await page.locator('#type-text:enabled').waitFor({ timeout: 30000 });
    assert.ok(await why.isHidden(), 'no reason while it takes an answer');
    await page.fill('#type-text', answer);
    await page.press('#type-text', 'Enter');
    await page.locator('#type-text:disabled').waitFor({ timeout: 30000 });
    assert.equal(await why.textContent(), closed, 'closed again once answered');
  }
  await term.locator('div', { hasText: 'Starting track 5: Klassik' }).waitFor({ timeout: 30000 });
  await page.click('#power');
  await player.exited;
  await page.locator('#ended').waitFor({ timeout: 30000 });
  assert.ok(await field.isDisabled());
  assert.equal(await why.textContent(), 'The run has ended.');

  const transcript = player.console();
  assert.ok(!transcript.includes('KARDO.EXE finished.'), 'the player played on');
  const script = sessionScript(player.eventLines());
  assert.match(script, /^[0-9.]+ key l\n[0-9.]+ type "1\\x0D"\n[0-9.]+ key z\n[0-9.]+ type "5\\x0D"\n[0-9.]+ power off\n$/,
               'only the answers to open prompts reached the board');
  assert.equal(replay(script).console, transcript);
}));

test('the phone menu: opening the entry and choosing a folder and a track plays that track', () =>
  withPanel(async (page, player) => {
    await page.locator('#term', { hasText: 'Starting track 0' }).waitFor({ timeout: 30000 });
    await page.locator('#phone-items li', { hasText: 'Tavo 846' }).waitFor({ timeout: 30000 });
    await page.click('#phone-open');
    await page.locator('#phone-title', { hasText: 'music' }).waitFor({ timeout: 30000 });
    await page.locator('#phone-items li.selected', { hasText: '(Zum aktuellen Titel)' }).waitFor();
    await page.click('#phone-items li:has-text("+Chansons")');
    await page.locator('#phone-title', { hasText: 'Chansons' }).waitFor({ timeout: 30000 });
    // The phone shows names in its character set: what it has no letter for is dropped.
    await page.click('#phone-items li:has-text("gie Mélodie")');
    const term = page.locator('#term');
    await term.locator('div', { hasText: 'Starting track 2: Chansons\\Élégie.mp3' }).waitFor({ timeout: 30000 });
    await page.click('#phone-back');
    await page.locator('#phone-title', { hasText: 'music' }).waitFor({ timeout: 30000 });
    await page.click('#power');
    await player.exited;

    const transcript = player.console();
    assert.match(transcript, /Starting track 0: [^\n]*\n(?:(?!Starting track)[^])*Starting track 2: Chansons\\Élégie\.mp3/,
                 'the chosen track follows the first one at once');
    const script = sessionScript(player.eventLines());
    assert.match(script, /^[0-9.]+ phone open\n[0-9.]+ phone select 3\n[0-9.]+ phone select 4\n[0-9.]+ phone select 0\n[0-9.]+ power off\n$/);
    assert.equal(replay(script).console, transcript);
  }));

test('malformed and unknown commands are refused and change nothing', () => withPanel(async (page, player) => {
  await page.locator('#term', { hasText: 'Starting track 0' }).waitFor({ timeout: 30000 });
  const refused = [
    ['radio track zero', 400, 'radio track needs a number'],
    ['warp 9', 400, 'unknown verb "warp"'],
    ['key n\nkey q', 400, 'a command is one line'],
    ['fault decoder-reset', 403, 'no control of the panel'],
    ['phone select x', 400, 'phone select needs a number'],
    ['phone line OK', 403, 'no control of the panel'],
  ];
  for (const [command, status, reason] of refused) {
    const answer = await page.evaluate(async (c) => {
      const r = await fetch('command', { method: 'POST', headers: { 'X-Kardo-Panel': '1' }, body: c });
      return { status: r.status, text: await r.text() };
    }, command);
    assert.equal(answer.status, status, command);
    assert.ok(answer.text.includes(reason), `${command}: ${answer.text}`);
  }
  // What the page itself shows when it sends one.
  await page.evaluate(() => send('radio disc 0'));
  await page.locator('#answer', { hasText: 'refused (400): radio disc needs a number from 1 to 255' }).waitFor();
  // A command from anywhere but the page is refused as well.
  const foreign = await page.evaluate(async () => (await fetch('command', { method: 'POST', body: 'power off' })).status);
  assert.equal(foreign, 403);

  await page.click('#power');
  await player.exited;
  const script = sessionScript(player.eventLines());
  assert.match(script, /^[0-9.]+ power off\n$/, 'only the power off was taken');
  assert.equal(replay(script).console, player.console(), 'the run is the one without the refused commands');
}));

test('the radio: a click on track up makes the next track start, and the session replays', () =>
  withPanel(async (page, player) => {
    const display = page.locator('#radio-chars');
    // The first track lies in the root, after its five folders: track 6 of 6 on disc 1.
    await page.locator('#radio-track', { hasText: /^6$/ }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#radio-tracks').textContent(), '6');
    assert.equal(await display.getAttribute('data-text'), 'Grüß Got');
    await page.click('#track-up');  // after the last track: track 1, the first folder
    await page.locator('#radio-chars[data-text="Chansons"]').waitFor({ timeout: 30000 });
    await page.locator('#radio-track', { hasText: /^1$/ }).waitFor({ timeout: 30000 });
    await page.click('#track-up');
    const term = page.locator('#term');
    await term.locator('div', { hasText: 'Starting track 5: Klassik' }).waitFor({ timeout: 30000 });
    await page.locator('#radio-chars[data-text="Klassik "]').waitFor({ timeout: 30000 });
    await page.click('#power');
    await player.exited;

    const transcript = player.console();
    assert.match(transcript, /UNILINK: New track number = 2\n[^]*Starting track 5: Klassik/);
    const script = sessionScript(player.eventLines());
    assert.match(script, /^[0-9.]+ radio track 1\n[0-9.]+ radio track 2\n[0-9.]+ power off\n$/);
    assert.equal(replay(script).console, transcript);
  }));

test('a page left open takes up the next run that serves its address', async () => {
  const browser = await openBrowser();
  let first = null, second = null;
  try {
    first = await startPlayer();
    const page = await browser.context.newPage();
    await page.goto(first.url);
    await page.locator('#term', { hasText: 'Starting track 0' }).waitFor({ timeout: 30000 });
    await page.click('#power');
    await first.exited;
    await page.locator('#ended', { hasText: 'The run has ended: power off.' }).waitFor({ timeout: 30000 });
    assert.ok(await page.locator('#power').isDisabled());

    second = await startPlayer([], { port: first.port });
    await page.locator('#ended').waitFor({ state: 'hidden', timeout: 30000 });
    await page.locator('#power:enabled').waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#link').textContent(), 'live');
    await page.click('#power');
    assert.equal((await second.exited).code, 0);
    assert.match(sessionScript(second.eventLines()), /^[0-9.]+ power off\n$/, 'the new run took the page\'s command');
  } finally {
    await browser.close();
    if (first) await first.stop();
    if (second) await second.stop();
  }
});

test('a page turned away while every place is taken asks again', () => withPanel(async (page, player) => {
  await page.locator('#link', { hasText: 'live' }).waitFor({ timeout: 30000 });
  // The page above holds one of the board's eight places; these hold the others.
  const held = [];
  for (let i = 1; i < 8; ++i) held.push(await holdFeed(player.port));
  const late = await page.context().newPage();
  await late.goto(player.url);
  await late.locator('#link', { hasText: 'reconnecting' }).waitFor({ timeout: 30000 });
  await late.waitForTimeout(1500);
  assert.notEqual(await late.locator('#link').textContent(), 'live', 'no place yet');
  held.pop().destroy();
  await late.locator('#link', { hasText: 'live' }).waitFor({ timeout: 15000 });
  await late.locator('#term', { hasText: 'Total files in database: 31' }).waitFor({ timeout: 15000 });
  for (const r of held) r.destroy();
}));

test('a page left open keeps its place, for it echoes every ping of the board', () => withPanel(async (page) => {
  await page.locator('#link', { hasText: 'live' }).waitFor({ timeout: 30000 });
  let echoes = 0;
  page.on('requestfinished', async (req) => {
    if (req.url().endsWith('/alive') && (await req.response())?.status() === 204) ++echoes;
  });
  // Every change of the link's state, from here on.
  await page.evaluate(() => {
    window.linkStates = [];
    new MutationObserver(() => window.linkStates.push(document.getElementById('link').textContent))
      .observe(document.getElementById('link'), { childList: true, characterData: true, subtree: true });
  });
  await page.waitForTimeout(8000);  // longer than the board waits for a proof of reading
  assert.deepEqual(await page.evaluate(() => window.linkStates), [], 'the feed was never lost');
  assert.ok(echoes >= 5, `${echoes} pings echoed`);
}));

test('a page whose echoes are lost is let go, and connects again', () => withPanel(async (page) => {
  await page.locator('#link', { hasText: 'live' }).waitFor({ timeout: 30000 });
  await page.evaluate(() => {
    window.linkStates = [];
    new MutationObserver(() => window.linkStates.push(document.getElementById('link').textContent))
      .observe(document.getElementById('link'), { childList: true, characterData: true, subtree: true });
  });
  await page.route('**/alive', (route) => route.abort());
  const states = () => page.evaluate(() => window.linkStates.join(' > '));
  const end = Date.now() + 30000;
  while (!/reconnecting… > live/.test(await states())) {
    assert.ok(Date.now() < end, 'not let go and back within 30 s: ' + await states());
    await page.waitForTimeout(200);
  }
  await page.unroute('**/alive');
  await page.locator('#term', { hasText: 'Total files in database: 31' }).waitFor({ timeout: 15000 });
}));

test('served to the network, the panel lets in only the browser that opened its address', async () => {
  const player = await startPlayer([], { host: '0.0.0.0' });
  const browser = await openBrowser(), stranger = await openBrowser();
  try {
    assert.match(player.stderr(), /served to the network \(0\.0\.0\.0\): every request needs the token/);
    const url = new URL(player.url);
    assert.match(url.search, /^\?token=[0-9a-f]{64}$/);
    assert.ok(player.eventLines().some((l) => l.endsWith(' panel: the front panel is at ' + player.url)));
    url.hostname = '127.0.0.1';  // the machine's name may not resolve here: its address will do

    const page = await browser.context.newPage();
    await page.goto(url.href);
    await page.locator('#link', { hasText: 'live' }).waitFor({ timeout: 30000 });
    await page.locator('#term', { hasText: 'Starting track 0' }).waitFor({ timeout: 30000 });
    assert.equal(new URL(page.url()).search, '', 'the address bar no longer shows the token');
    const [cookie] = await browser.context.cookies();
    assert.equal(cookie.name, 'kardo-panel-' + player.port);
    assert.equal(cookie.value, url.searchParams.get('token'));
    assert.ok(cookie.httpOnly, 'no script reads it');
    assert.equal(cookie.sameSite, 'Strict');
    await page.reload();
    await page.locator('#link', { hasText: 'live' }).waitFor({ timeout: 30000 });

    // Without the token: the page, its files and its feed are all refused.
    const other = await stranger.context.newPage();
    const base = `http://127.0.0.1:${player.port}/`;
    for (const path of ['', 'panel.js', 'events', '?token=' + '0'.repeat(64)]) {
      const res = await other.goto(base + path);
      assert.equal(res.status(), 403, path);
      assert.equal(res.headers()['content-security-policy'], "frame-ancestors 'none'");
    }
    await page.click('#power');
    assert.equal((await player.exited).code, 0);
    assert.match(sessionScript(player.eventLines()), /^[0-9.]+ power off\n$/);
  } finally {
    await browser.close();
    await stranger.close();
    await player.stop();
  }
});

test('keys typed together reach the board in the order typed', () => withPanel(async (page, player) => {
  await page.locator('#term', { hasText: 'Starting track 0' }).waitFor({ timeout: 30000 });
  const typed = 'ddffdddfff'.repeat(3);
  // As a browser busy for a moment hands them over: all in one go.
  await page.evaluate((keys) => {
    const term = document.getElementById('term');
    for (const key of keys) term.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  }, typed);
  const keys = () => sessionScript(player.eventLines()).split('\n').filter((l) => / key /.test(l))
                                                                    .map((l) => l.slice(-1)).join('');
  await until(() => keys().length === typed.length, 30000, 'every key in the event log');
  assert.equal(keys(), typed);
}));
