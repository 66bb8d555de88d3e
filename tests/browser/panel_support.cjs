// The player with its front panel, and Debian's Chromium on the page, for the tests
// and for the README's screenshot.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium is not on PATH (scripts/deps.sh installs it)');
  }
}

// kardo in real time with the panel on a free port of the loopback address, or on the
// port and address given.
async function startPlayer(extraArgs = [], { port = 0, host = '' } = {}) {
  const kardo = process.env.KARDO;
  if (!kardo) throw new Error('KARDO names the kardo executable');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kardo-panel-'));
  const events = path.join(dir, 'events.txt');
  const transcript = path.join(dir, 'console.txt');
  const out = fs.openSync(transcript, 'w');
  const started = Date.now();
  // Every status line: a session's transcript is compared with its replay's byte for byte.
  const child = spawn(kardo, ['--panel', host ? `${host}:${port}` : String(port), '--no-sound', '--every-status', '--events', events,
                              ...extraArgs],
                      { stdio: ['ignore', out, 'pipe'] });
  let err = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('kardo told no panel address: ' + err)), 20000);
    child.stderr.on('data', (d) => {
      err += d;
      const m = /the front panel is at (http:\/\/\S+)/.exec(err);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', () => reject(new Error('kardo ended before its panel was up: ' + err)));
  });
  return {
    url, port: Number(new URL(url).port), started, events, transcript, exited, stderr: () => err,
    eventLines: () => fs.readFileSync(events, 'utf8').split('\n').filter(Boolean),
    console: () => fs.readFileSync(transcript, 'utf8'),
    stop: () => { if (child.exitCode === null) child.kill('SIGTERM'); return exited; },
  };
}

async function openBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kardo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    viewport: { width: 1100, height: 900 },
  });
  return {
    context,
    close: async () => { await context.close(); fs.rmSync(profile, { recursive: true, force: true }); },
  };
}

// The panel's lines of the event log, as the script they make.
function sessionScript(lines) {
  return lines.filter((l) => l.includes(' panel: ') && !l.includes('front panel is at'))
              .map((l) => l.slice(l.indexOf(' panel: ') + 8)).join('\n') + '\n';
}

// A run of the same player from a script, fast: what the session replays as.
function replay(script, extraArgs = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kardo-replay-'));
  const file = path.join(dir, 'session.scenario');
  fs.writeFileSync(file, script);
  const events = path.join(dir, 'events.txt');
  const stdout = execFileSync(process.env.KARDO, ['--fast', '--every-status', '--script', file, '--events', events,
                                                  ...extraArgs],
                              { encoding: 'utf8' });
  return { console: stdout, events: fs.readFileSync(events, 'utf8').split('\n').filter(Boolean) };
}

module.exports = { startPlayer, openBrowser, sessionScript, replay };
