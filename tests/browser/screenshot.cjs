// The README's picture of the panel: `KARDO=build/release/kardo NODE_PATH=... node
// tests/browser/screenshot.cjs docs/panel.png` (after setup.sh has installed Playwright).
'use strict';

const { startPlayer, openBrowser } = require('./panel_support.cjs');

(async () => {
  const out = process.argv[2] || 'panel.png';
  const player = await startPlayer();
  const browser = await openBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(player.url);
    await page.locator('#term div', { hasText: 'Starting track 1' }).waitFor({ timeout: 30000 });
    await page.click('#phone-open');  // the phone's menu open on the library's root
    await page.locator('#phone-title', { hasText: 'music' }).waitFor({ timeout: 30000 });
    await page.waitForTimeout(1500);
    await page.screenshot({ path: out, fullPage: true });
  } finally {
    await browser.close();
    await player.stop();
  }
})().catch((e) => { console.error(e); process.exit(1); });
