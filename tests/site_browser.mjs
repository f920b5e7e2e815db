// Browser test of the site: Debian's Chromium, driven by playwright-core,
// against the real service installed and started in a temporary program
// folder with a temporary service-manager root.
//
// Usage: node site_browser.mjs APP_DIR OUT_DIR
// APP_DIR is the built program folder (the executable beside the site);
// screenshots of the list, the edit form and the users page go to OUT_DIR.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [appDir, outDir] = process.argv.slice(2);
const ADMIN = { username: 'admin', password: 'veltrin' };
const XHTML_PROLOG = '<?xml version="1.0" encoding="ISO-8859-1"?><!DOCTYPE html PUBLIC ' +
  '"-//W3C//DTD XHTML 1.0 Transitional//EN" "DTD/xhtml1-transitional.dtd">';
const WML_PROLOG = '<?xml version="1.0" encoding="ISO-8859-1" ?><!DOCTYPE wml PUBLIC ' +
  '"-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">';

// ---- A small sequential runner: every step is a test of its own. ----

let passed = 0;
let failed = 0;
async function step(name, fn) {
  try {
    await fn();
    passed += 1;
    console.log(`ok   ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${name}\n     ${String(e && e.stack || e).split('\n').slice(0, 4).join('\n     ')}`);
  }
}
function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const b = JSON.stringify(expected);
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}
function expectTrue(value, what) {
  if (!value) throw new Error(what);
}

// ---- vCard files as common clients write them ----

// vCard 2.1 (quoted-printable, Windows-1252) and vCard 3.0 (grouped
// properties, TYPE= parameters, folded lines), in one file of Windows-1252
// bytes.
const CARDS_1252 = Buffer.from([
  'BEGIN:VCARD',
  'VERSION:2.1',
  'N;ENCODING=QUOTED-PRINTABLE:Gr=FCn;Anna',
  'FN;ENCODING=QUOTED-PRINTABLE:Anna Gr=FCn',
  'TEL;WORK;VOICE:+49 89 111',
  'TEL;CELL:+49 170 222',
  'EMAIL;PREF;INTERNET:anna@example.de',
  'ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=DFe 5;M=FCnchen;;80331;Deutschland',
  'NOTE;ENCODING=QUOTED-PRINTABLE:Erste Zeile=0D=0Azweite Zeile mit einem weichen =',
  'Zeilenumbruch.',
  'END:VCARD',
  'BEGIN:VCARD',
  'VERSION:3.0',
  'PRODID:-//Apple Inc.//iPhone OS 17.0//EN',
  'N:Lef\xe8vre;Beno\xeet;;;',
  'FN:Beno\xeet Lef\xe8vre',
  'ORG:Soci\xe9t\xe9 Exemple;Ventes',
  'item1.EMAIL;type=INTERNET:benoit@example.fr',
  'item1.X-ABLabel:_$!<Other>!$_',
  'TEL;type=CELL;type=VOICE;type=pref:+33 6 12 34 56 78',
  'NOTE:Une note assez longue pour \xeatre pli\xe9e sur plusieurs lignes dans le fi',
  ' chier vCard.',
  'END:VCARD',
  'BEGIN:VCARD',
  'VERSION:3.0',
  'FN:Chris O\'Neil',
  'N:O\'Neil;Chris;;;',
  'EMAIL;INTERNET:chris@example.com',
  'ADR;HOME:;;12 Long Road;Springfield;;12345;United States of Amer',
  ' ica',
  'URL:https://example.com/chris',
  'BDAY:1980-04-01',
  'END:VCARD',
  '',
].join('\r\n'), 'latin1');

// UTF-8 with a byte-order mark, as phones export it: vCard 3.0, and
// vCard 2.1 whose quoted-printable values are UTF-8. The page converts
// both to the site's 8-bit character set before the upload.
const CARD_UTF8 = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from([
  'BEGIN:VCARD',
  'VERSION:2.1',
  'N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Kl=C3=A4re;;;',
  'FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Kl=C3=A4re M=C3=BCller',
  'TEL;CELL:+49 151 333',
  'END:VCARD',
  'BEGIN:VCARD',
  'VERSION:3.0',
  'N:N\u00fa\u00f1ez;Jos\u00e9;;;',
  'FN:Jos\u00e9 N\u00fa\u00f1ez',
  'TEL;HOME;VOICE:+34 91 555',
  'NOTE:Caf\u00e9 \u2615 con leche',
  'END:VCARD',
  '',
].join('\n'), 'utf8')]);

// ---- The service in a temporary program folder ----

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function veltrin(dir, env, ...args) {
  return spawnSync(path.join(dir, 'veltrind'), args, { env, encoding: 'utf8', timeout: 60000 });
}

async function waitForService(base) {
  for (let i = 0; i < 100; i += 1) {
    try {
      const res = await fetch(`${base}/veltrin/index.htm`);
      if (res.status === 401) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the service did not answer');
}

// Sends a file through the import form of the page that is open and waits
// for the import page.
async function importFile(page, file) {
  await page.setInputFiles('#vcffile', file);
  await Promise.all([page.waitForURL(/importedmsg\.htm(\?|$)/), page.click('button:has-text("Import")')]);
}

// Deletes the user's entries that `xPath` selects, as the entry page's form does.
async function deleteEntries(page, base, xPath, what) {
  const res = await page.request.post(`${base}/veltrin/index.htm`, {
    form: { xPath, Command: 'delete', Redirect: 'index.htm' }, maxRedirects: 0,
  });
  expectEqual(res.status(), 302, what);
}

function names(page) {
  return page.locator('#entries .nm').allTextContents();
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrin-site-'));
  const dir = path.join(temp, 'app');
  const env = { ...process.env, SCM_ROOT: path.join(temp, 'scm') };
  fs.cpSync(appDir, dir, { recursive: true });
  // A fresh installation: seed documents only, on a free port.
  for (const doc of ['veltrin/base.xml', 'user/user.xml', 'config/config.xml']) {
    fs.rmSync(path.join(dir, doc), { force: true });
  }
  const port = await freePort();
  const seed = path.join(dir, 'config/configinit.xml');
  fs.writeFileSync(seed, fs.readFileSync(seed, 'latin1').replace(/9555/, String(port)), 'latin1');
  const base = `http://127.0.0.1:${port}`;

  let browser;
  let installed = false;
  try {
    const install = veltrin(dir, env, '/INSTALL', '/SILENT');
    expectEqual(install.status, 0, `install: ${install.stderr}`);
    installed = true;
    const start = veltrin(dir, env, '/START', '/SILENT');
    expectEqual(start.status, 0, `start: ${start.stderr}`);
    await waitForService(base);

    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    await run(browser, base);
  } finally {
    if (browser) await browser.close();
    if (installed) {
      veltrin(dir, env, '/STOP', '/SILENT');
      veltrin(dir, env, '/UNINSTALL', '/SILENT');
    }
    await removeWhenStopped(temp);
  }
}

// The stop request returns before the service has written its documents;
// the folder can go once nothing writes into it any more.
async function removeWhenStopped(folder) {
  for (let i = 0; ; i += 1) {
    try {
      fs.rmSync(folder, { recursive: true, force: true });
      return;
    } catch (e) {
      if (i === 50) {
        console.log(`note: could not remove ${folder}: ${e.message}`);
        return;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

async function run(browser, base) {
  const admin = await browser.newContext({ httpCredentials: ADMIN, viewport: { width: 1000, height: 760 } });
  const page = await admin.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));

  await step('log in with HTTP credentials and see the empty address book', async () => {
    const res = await page.goto(`${base}/veltrin/`);
    expectEqual(res.status(), 200, 'status');
    expectEqual(new URL(page.url()).pathname, '/veltrin/index.htm', 'path');
    expectEqual(await page.title(), 'Contacts - Veltrin', 'title');
    expectEqual((await page.locator('.foot .version').textContent()), 'Veltrin V1.0.1', 'version');
    expectTrue(await page.locator('.empty').isVisible(), 'the empty-book text is shown');
    const raw = await res.text();
    expectTrue(raw.startsWith(XHTML_PROLOG + '<html'), 'the page begins with the XHTML prolog');
  });

  await step('add an entry with accented letters and <&> in the name', async () => {
    await page.click('text=New entry');
    await page.fill('#f-given', 'J\u00fcrgen');
    await page.fill('#f-family', 'M\u00fcller <&>');
    await page.fill('#phones .row input', '+49 30 1234');
    await page.fill('#emails .row input', 'jm@example.org');
    await page.fill('#f-org', 'Acme & Co');
    await Promise.all([page.waitForURL(/index\.htm\?done=added$/), page.click('button:has-text("Save")')]);
    expectEqual(await names(page), ['J\u00fcrgen M\u00fcller <&>'], 'listed names');
    expectEqual(await page.locator('.notice').textContent(), 'Entry added.', 'notice');
    const raw = await (await page.request.get(`${base}/veltrin/index.htm`)).text();
    expectTrue(raw.includes('<span class="nm">J&#252;rgen M&#252;ller &lt;&amp;></span>'),
      'the name is escaped in the page');
  });

  let entryUrl = '';
  await step('open the entry and edit it', async () => {
    await page.click('#entries a.card');
    entryUrl = page.url();
    expectEqual(await page.locator('h1').textContent(), 'J\u00fcrgen M\u00fcller <&>', 'heading');
    await page.click('text=Edit');
    await page.fill('#phones .row input', '+49 30 9999');
    await page.click('button:has-text("+ Add e-mail")');
    await page.fill('#emails .row >> nth=1 >> input', 'juergen@example.net');
    await page.selectOption('#emails .row >> nth=1 >> select', 'WORK');
    await page.fill('#f-note', 'Met at the fair; "likes" <tea> & cake');
    await page.screenshot({ path: path.join(outDir, 'edit-form.png'), fullPage: true });
    await Promise.all([page.waitForURL(/entry\.htm\?id=\d+&done=saved$/), page.click('button:has-text("Save")')]);
    expectEqual(page.url().replace(/&done=saved$/, ''), entryUrl, 'same entry after the edit');
    expectEqual(await page.locator('.detail dd').allTextContents(), [
      '+49 30 9999mobile',
      'jm@example.org',
      'juergen@example.network',
      'Met at the fair; "likes" <tea> & cake',
    ], 'entry fields');
    expectEqual(await page.locator('.muted').first().textContent(), 'Acme & Co', 'organisation');
  });

  await step('search the address book', async () => {
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click('text=New entry');
    await page.fill('#f-given', 'Zoe');
    await page.fill('#f-family', 'Adams');
    await Promise.all([page.waitForURL(/done=added$/), page.click('button:has-text("Save")')]);
    expectEqual(await names(page), ['Zoe Adams', 'J\u00fcrgen M\u00fcller <&>'], 'sorted by family name');
    await page.fill('input[name=q]', 'MULLER');
    await Promise.all([page.waitForURL(/q=MULLER/), page.press('input[name=q]', 'Enter')]);
    expectEqual(await names(page), ['J\u00fcrgen M\u00fcller <&>'], 'search by name without accent');
    await page.goto(`${base}/veltrin/index.htm?q=nobody`);
    expectEqual(await page.locator('.empty').textContent(), 'No entry matches your search.', 'no match');
  });

  await step('delete an entry after the confirmation', async () => {
    await page.goto(entryUrl);
    page.once('dialog', (d) => d.dismiss());
    await page.click('button:has-text("Delete")');
    expectEqual(page.url(), entryUrl, 'a dismissed confirmation keeps the entry');
    page.once('dialog', (d) => d.accept());
    await Promise.all([page.waitForURL(/done=deleted$/), page.click('button:has-text("Delete")')]);
    expectEqual(await names(page), ['Zoe Adams'], 'names after the delete');
  });

  let firstDownload = null;
  await step('upload vCards exported by common clients', async () => {
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'export.vcf', mimeType: 'text/vcard', buffer: CARDS_1252 });
    expectEqual(await page.locator('h1').textContent(), 'vCard file imported', 'import page');
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'phone.vcf', mimeType: 'text/vcard', buffer: CARD_UTF8 });
    await page.goto(`${base}/veltrin/index.htm`);
    expectEqual(await names(page), ['Zoe Adams', 'Anna Gr\u00fcn', 'Beno\u00eet Lef\u00e8vre',
      'Kl\u00e4re M\u00fcller', 'Jos\u00e9 N\u00fa\u00f1ez', "Chris O'Neil"], 'listed names');
    await page.screenshot({ path: path.join(outDir, 'address-book.png'), fullPage: true });

    await page.click('text=Anna Gr\u00fcn');
    expectEqual(await page.locator('.detail dd').allTextContents(), [
      '+49 89 111work',
      '+49 170 222mobile',
      'anna@example.depreferred',
      'Hauptstra\u00dfe 580331 M\u00fcnchenDeutschlandwork',
      'Erste Zeile\nzweite Zeile mit einem weichen Zeilenumbruch.',
    ], 'quoted-printable card');
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click('text=Beno\u00eet Lef\u00e8vre');
    expectEqual(await page.locator('.muted').first().textContent(), 'Soci\u00e9t\u00e9 Exemple, Ventes', 'organisation');
    expectEqual(await page.locator('.detail dd').allTextContents(), [
      '+33 6 12 34 56 78mobile preferred',
      'benoit@example.fr',
      'Une note assez longue pour \u00eatre pli\u00e9e sur plusieurs lignes dans le fichier vCard.',
    ], 'TYPE= parameters, grouped e-mail and folded note');
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click("text=Chris O'Neil");
    expectEqual(await page.locator('.detail dd').allTextContents(), [
      'chris@example.com',
      '12 Long Road12345 SpringfieldUnited States of Americahome',
      'https://example.com/chris',
      '1980-04-01',
    ], 'folded address');
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click('text=Jos\u00e9 N\u00fa\u00f1ez');
    expectEqual(await page.locator('.detail dd').last().textContent(), 'Caf\u00e9 \u2615 con leche', 'UTF-8 card');
  });

  await step('download as vCard and upload again with the same result', async () => {
    const res = await page.request.get(`${base}/veltrin/all.vcf`);
    expectEqual(res.status(), 200, 'status');
    expectEqual(res.headers()['content-type'], 'text/x-vcard; charset=utf-8', 'content type');
    firstDownload = await res.body();
    const text = firstDownload.toString('latin1');
    expectTrue(text.startsWith('BEGIN:VCARD\r\nVERSION:3.0\r\n'), 'begins with a vCard 3.0');
    expectEqual(text.split('BEGIN:VCARD').length - 1, 6, 'number of cards');
    expectTrue(!/[^\r]\n/.test(text), 'every line ends with CR LF');
    await page.goto(`${base}/veltrin/index.htm`);
    const before = await names(page);

    await deleteEntries(page, base, '/*/vCard', 'delete all');
    await page.goto(`${base}/veltrin/index.htm`);
    expectEqual(await names(page), [], 'empty after deleting all');

    await importFile(page, { name: 'contacts.vcf', mimeType: 'text/vcard', buffer: firstDownload });
    await page.goto(`${base}/veltrin/index.htm`);
    expectEqual(await names(page), before, 'names after the round trip');
    const again = await (await page.request.get(`${base}/veltrin/all.vcf`)).body();
    expectEqual(again.toString('latin1'), text, 'the second download');
  });

  await step('a download keeps escaped separators, line breaks and every character through an upload', async () => {
    // Entries as a form would post them: characters beyond Latin-1 as
    // references, a note whose line breaks the store keeps.
    const entries = [
      '<vCard><N><FAMILY>Richter, James</FAMILY><GIVEN>Anne;Marie</GIVEN></N><FN>Anne;Marie Richter, James</FN>' +
        '<TEL><NUMBER>+41 31 555 01 02</NUMBER><WORK/><VOICE/></TEL>' +
        '<ADR><HOME/><STREET>Street 512;</STREET><LOCALITY>Bern</LOCALITY><CTRY>Schweiz</CTRY></ADR>' +
        '<ORG><ORGNAME>Smith, Jones</ORGNAME><ORGUNIT>R;D</ORGUNIT></ORG>' +
        '<NOTE xml:space="preserve">First line, with a comma&#10;second line; a semicolon\\ and a backslash</NOTE></vCard>',
      '<vCard><N><FAMILY>&#928;&#945;&#960;&#945;&#948;&#959;&#960;&#959;&#973;&#955;&#959;&#965;</FAMILY>' +
        '<GIVEN>&#917;&#955;&#941;&#957;&#951;</GIVEN></N>' +
        '<FN>&#917;&#955;&#941;&#957;&#951; &#928;&#945;&#960;&#945;&#948;&#959;&#960;&#959;&#973;&#955;&#959;&#965; &#128512;</FN>' +
        '<EMAIL><USERID>eleni@example.gr</USERID><INTERNET/></EMAIL>' +
        '<NOTE>&#23665;&#30000; &#1046;&#1077;&#1085;&#1103;</NOTE></vCard>',
    ];
    for (const xml of entries) {
      const res = await page.request.post(`${base}/veltrin/index.htm`, {
        form: { Command: 'insert', XML: xml, Redirect: 'index.htm' }, maxRedirects: 0,
      });
      expectEqual(res.status(), 302, 'insert');
    }
    const res = await page.request.get(`${base}/veltrin/all.vcf`);
    expectEqual(res.headers()['content-type'], 'text/x-vcard; charset=utf-8', 'content type');
    const first = await res.body();
    const text = new TextDecoder('utf-8', { fatal: true }).decode(first);
    const unfolded = text.replace(/\r\n /g, '');
    for (const line of [
      'N:Richter\\, James;Anne\\;Marie;;;',
      'FN:Anne\\;Marie Richter\\, James',
      'ADR;TYPE=HOME:;;Street 512\\;;Bern;;;Schweiz',
      'ORG:Smith\\, Jones;R\\;D',
      'NOTE:First line\\, with a comma\\nsecond line\\; a semicolon\\\\ and a backslash',
      'FN:\u0395\u03bb\u03ad\u03bd\u03b7 \u03a0\u03b1\u03c0\u03b1\u03b4\u03bf\u03c0\u03bf\u03cd\u03bb\u03bf\u03c5 \u{1f600}',
      'NOTE:\u5c71\u7530 \u0416\u0435\u043d\u044f',
    ]) {
      expectTrue(unfolded.includes(`\r\n${line}\r\n`), `the download holds ${line}`);
    }
    await page.goto(`${base}/veltrin/index.htm`);
    const before = await names(page);

    await deleteEntries(page, base, '/*/vCard', 'delete all');
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'contacts.vcf', mimeType: 'text/vcard', buffer: first });
    expectEqual(await page.locator('.notice').textContent(), `${before.length} entries added`, 'import notice');
    expectEqual(await page.locator('p.error').count(), 0, 'no card refused');
    await page.goto(`${base}/veltrin/index.htm`);
    expectEqual(await names(page), before, 'names after the round trip');
    const again = await (await page.request.get(`${base}/veltrin/all.vcf`)).body();
    expectEqual(again.toString('utf8'), text, 'the second download');

    // The later steps see the address book as it was before this one.
    for (const xPath of ["/*/vCard[N/GIVEN='Anne;Marie']", "/*/vCard[EMAIL/USERID='eleni@example.gr']"]) {
      await deleteEntries(page, base, xPath, `delete ${xPath}`);
    }
  });

  await step('the page sends a UTF-16 file as UTF-8', async () => {
    const card = 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:\u041f\u0435\u0442\u0440\u043e\u0432\u0430;\u0410\u043d\u043d\u0430;;;\r\n' +
      'FN:\u0410\u043d\u043d\u0430 \u041f\u0435\u0442\u0440\u043e\u0432\u0430\r\nTEL;TYPE=CELL:+7 495 555 01 01\r\nEND:VCARD\r\n';
    const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(card, 'utf16le')]);
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'windows.vcf', mimeType: 'text/vcard', buffer: utf16 });
    expectEqual(await page.locator('.notice').textContent(), '1 entry added', 'import notice');
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click('text=\u0410\u043d\u043d\u0430 \u041f\u0435\u0442\u0440\u043e\u0432\u0430');
    expectEqual(await page.locator('.detail dd').allTextContents(), ['+7 495 555 01 01mobile'], 'entry fields');
    await deleteEntries(page, base, "/*/vCard[TEL/NUMBER='+7 495 555 01 01']", 'delete');
  });

  await step('a quoted parameter holding ":" goes through the page unharmed', async () => {
    const card = Buffer.from('BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Geo Test\r\n' +
      'ADR;GEO="geo:46.9,7.4";TYPE=home:;;Bundesplatz 3;Bern;;3005;Schweiz\r\nEND:VCARD\r\n', 'utf8');
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'geo.vcf', mimeType: 'text/vcard', buffer: card });
    expectEqual(await page.locator('.notice').textContent(), '1 entry added', 'import notice');
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click('text=Geo Test');
    expectEqual(await page.locator('.detail dd').allTextContents(), ['Bundesplatz 33005 BernSchweizhome'], 'address');
    await deleteEntries(page, base, "/*/vCard[FN='Geo Test']", 'delete');
  });

  await step('the import page tells when a file holds no vCard', async () => {
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('just some text\r\n') });
    expectEqual(await page.locator('h1').textContent(), 'Nothing imported', 'heading');
    expectEqual(await page.locator('p.error').textContent(), 'No vCard was found in that file', 'notice');
    expectEqual(await page.locator('.notice').count(), 0, 'no success text');
  });

  await step('a WML page is well-formed XML with the WML prolog', async () => {
    const res = await page.request.get(`${base}/veltrin/index.wml`);
    expectEqual(res.status(), 200, 'status');
    expectEqual(res.headers()['content-type'], 'text/vnd.wap.wml', 'content type');
    const body = await res.body();
    expectEqual(body.toString('latin1').slice(0, WML_PROLOG.length), WML_PROLOG, 'prolog');
    const lint = spawnSync('xmllint', ['--noout', '--nonet', '-'], { input: body, encoding: 'utf8' });
    expectEqual(lint.status, 0, `xmllint: ${lint.stderr}`);
    expectTrue(body.toString('latin1').includes('>Anna Gr&#252;n</a>'), 'an entry is listed');

    const link = /href="(entry\.wml\?id=\d+)"/.exec(body.toString('latin1'))[1];
    const card = await page.request.get(`${base}/veltrin/${link}`);
    expectEqual(card.headers()['content-type'], 'text/vnd.wap.wml', 'entry card content type');
    const cardLint = spawnSync('xmllint', ['--noout', '--nonet', '-'], { input: await card.body(), encoding: 'utf8' });
    expectEqual(cardLint.status, 0, `xmllint of the entry card: ${cardLint.stderr}`);
  });

  await step('a WAP browser adds an entry through the postfields', async () => {
    const wml = (await (await page.request.get(`${base}/veltrin/index.wml`)).body()).toString('latin1');
    const fields = {};
    for (const m of wml.matchAll(/<postfield name="([^"]*)" value="([^"]*)"\/>/g)) {
      fields[m[1]] = m[2].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
    }
    // What the phone does with the variables of the card.
    fields.XML = fields.XML.replace('$(fn)', 'Walter Wap').replace('$(tel)', '+1 555 0100').replace('$(mail)', 'w@example.org');
    const res = await page.request.post(`${base}/veltrin/index.wml`, { form: fields, maxRedirects: 0 });
    expectEqual(res.status(), 302, 'status');
    expectEqual(res.headers().location, 'index.wml', 'redirect');
    await page.goto(`${base}/veltrin/index.htm?q=wap`);
    expectEqual(await names(page), ['Walter Wap'], 'the new entry');
  });

  await noteLineBreaks(page, base);
  await importLimits(page, base);

  await step('an administrator adds a user who can then log in', async () => {
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click('.nav >> text=Users');
    await page.click('text=Add user');
    await page.fill('#u-login', 'carol');
    await page.fill('#u-name', 'Carol Chen');
    await page.fill('#u-pw1', 'tulip-42');
    await page.fill('#u-pw2', 'tulip-42');
    await Promise.all([page.waitForURL(/done=useradded$/), page.click('button:has-text("Save")')]);
    const logins = (await page.locator('#users tbody td:first-child').allTextContents()).map((t) => t.trim());
    expectEqual(logins, ['admin', 'carol'], 'users');
    await page.screenshot({ path: path.join(outDir, 'users.png'), fullPage: true });

    const carol = await browser.newContext({ httpCredentials: { username: 'carol', password: 'tulip-42' } });
    const cp = await carol.newPage();
    const res = await cp.goto(`${base}/veltrin/index.htm`);
    expectEqual(res.status(), 200, 'carol logs in');
    expectEqual(await cp.locator('.foot .who').textContent(), 'Signed in as Carol Chen', 'display name');
    expectEqual(await cp.locator('.nav a').allTextContents(), ['Contacts', 'Sign out'], 'no administrator links');
    expectEqual(await names(cp), [], 'carol sees none of the admin\'s entries');
    await carol.close();
  });

  await step('a user without administrator rights gets 403 on /user/', async () => {
    const carol = await browser.newContext({ httpCredentials: { username: 'carol', password: 'tulip-42' } });
    const cp = await carol.newPage();
    const res = await cp.goto(`${base}/user/`);
    expectEqual(res.status(), 403, 'status');
    expectEqual(await res.text(), 'User needs administrator rights.', 'body');
    await carol.close();
  });

  await step('granting rights keeps the password when none is typed', async () => {
    await page.goto(`${base}/user/edit.htm?login=carol`);
    await page.check('#u-admin');
    await Promise.all([page.waitForURL(/done=saved$/), page.click('button:has-text("Save")')]);
    const carol = await browser.newContext({ httpCredentials: { username: 'carol', password: 'tulip-42' } });
    const res = await (await carol.newPage()).goto(`${base}/user/index.htm`);
    expectEqual(res.status(), 200, 'carol, now an administrator, opens the users page');
    await carol.close();
  });

  await deletedUserComesBack(browser, page, base);

  await step('logout leads to a new credentials prompt', async () => {
    const auth = 'Basic ' + Buffer.from('carol:tulip-42').toString('base64');
    const ctx = await browser.newContext({ extraHTTPHeaders: { Authorization: auth } });
    const cp = await ctx.newPage();
    expectEqual((await cp.goto(`${base}/veltrin/index.htm`)).status(), 200, 'signed in');
    const [res] = await Promise.all([
      cp.waitForResponse((r) => r.url().endsWith('/veltrin/index.htm') && r.request().method() === 'GET'),
      cp.click('text=Sign out'),
    ]);
    expectEqual(res.status(), 401, 'the page after the logout');
    expectEqual(res.headers()['www-authenticate'], 'Basic realm="Please select your account."', 'challenge');
    // The 401 page may still be loading; a reload in the middle of that
    // navigation fails, so let it finish and ask for the page anew.
    await cp.waitForLoadState('load').catch(() => {});
    expectEqual((await cp.goto(`${base}/veltrin/index.htm`)).status(), 200, 'the same credentials work again');
    await ctx.close();
  });

  await step('an emoji in an entry survives an edit of another field', async () => {
    const note = 'Smiles \u{1F600} a lot';
    await page.goto(`${base}/veltrin/index.htm`);
    await page.click('text=New entry');
    await page.fill('#f-given', 'Emma');
    await page.fill('#f-family', 'Emoji');
    await page.fill('#f-note', note);
    await Promise.all([page.waitForURL(/done=added$/), page.click('button:has-text("Save")')]);
    await page.click('#entries >> text=Emma Emoji');
    const raw = await (await page.request.get(page.url())).text();
    expectTrue(raw.includes('Smiles &#128512; a lot'), 'the emoji is one reference in the page');
    await page.click('text=Edit');
    expectEqual(await page.inputValue('#f-note'), note, 'the form holds the emoji');
    await page.fill('#f-title', 'Chief');
    await Promise.all([page.waitForURL(/entry\.htm\?id=\d+&done=saved$/), page.click('button:has-text("Save")')]);
    const fields = await page.locator('.detail dd').allTextContents();
    expectEqual(fields[fields.length - 1], note, 'the note after the edit');
  });

  await step('the pages ran without script errors', async () => {
    expectEqual(pageErrors, [], 'page errors');
  });
}

// ---- A note of several lines ----

async function noteLineBreaks(page, base) {
  const note = 'First line\n  second line, indented\n\nafter an empty line $5';
  let id = '';
  await step('a note keeps its line breaks on the entry page, in the edit form and on the WAP card', async () => {
    await page.goto(`${base}/veltrin/edit.htm`);
    await page.fill('#f-given', 'Nora');
    await page.fill('#f-family', 'Lines');
    await page.fill('#f-note', note);
    await Promise.all([page.waitForURL(/done=added$/), page.click('button:has-text("Save")')]);
    await page.click('text=Nora Lines');
    id = new URL(page.url()).searchParams.get('id');
    const shown = page.locator('.detail dd.lines');
    expectEqual(await shown.textContent(), note, 'the stored note');
    expectEqual(await shown.innerText(), 'First line\nsecond line, indented\n\nafter an empty line $5', 'the note as shown');
    await page.screenshot({ path: path.join(outDir, 'entry-note.png'), fullPage: true });

    await page.click('text=Edit');
    expectEqual(await page.inputValue('#f-note'), note, 'the note in the edit form');
    await Promise.all([page.waitForURL(/done=saved$/), page.click('button:has-text("Save")')]);
    expectEqual(await page.locator('.detail dd.lines').textContent(), note, 'the note after an edit');

    const card = await (await page.request.get(`${base}/veltrin/entry.wml?id=${id}`)).body();
    const lint = spawnSync('xmllint', ['--noout', '--nonet', '-'], { input: card, encoding: 'utf8' });
    expectEqual(lint.status, 0, `xmllint of the entry card: ${lint.stderr}`);
    const text = card.toString('latin1');
    expectTrue(text.includes('First line<br/>  second line, indented<br/><br/>after an empty line $$5<br/>'),
      `the note's lines on the WAP card: ${text}`);
  });

  await step('a note of several lines goes through the vCard download and upload', async () => {
    const vcf = (await (await page.request.get(`${base}/veltrin/entry.vcf?id=${id}`)).body()).toString('latin1');
    expectTrue(vcf.endsWith('END:VCARD\r\n') && !/[^\r]\n/.test(vcf), `CR LF line ends: ${JSON.stringify(vcf)}`);
    await deleteEntries(page, base, `/*/vCard[ID='${id}']`, 'delete');
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'nora.vcf', mimeType: 'text/vcard', buffer: Buffer.from(vcf, 'latin1') });
    await page.goto(`${base}/veltrin/index.htm?q=nora`);
    await page.click('text=Nora Lines');
    expectEqual(await page.locator('.detail dd.lines').textContent(), note, 'the note after the upload');
  });
}

// ---- What an upload does not do: no photos, no merging ----

async function importLimits(page, base) {
  await step('an upload keeps no photo or unknown property, and a second upload adds the cards again', async () => {
    const card = Buffer.from([
      'BEGIN:VCARD', 'VERSION:3.0', 'FN:Pia Photo', 'N:Photo;Pia;;;',
      'PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ', 'X-SKYPE:pia.photo', 'TEL;TYPE=CELL:+1 555 0199',
      'END:VCARD', '',
    ].join('\r\n'), 'latin1');
    for (let i = 0; i < 2; i += 1) {
      await page.goto(`${base}/veltrin/index.htm`);
      await importFile(page, { name: 'pia.vcf', mimeType: 'text/vcard', buffer: card });
    }
    await page.goto(`${base}/veltrin/index.htm?q=pia`);
    expectEqual(await names(page), ['Pia Photo', 'Pia Photo'], 'two entries after two uploads');
    const vcf = (await (await page.request.get(`${base}/veltrin/all.vcf`)).body()).toString('latin1');
    const pia = vcf.split('BEGIN:VCARD').filter((c) => c.includes('FN:Pia Photo'));
    expectEqual(pia.length, 2, 'cards in the download');
    expectEqual(pia[0].split('\r\n').filter((l) => /^(PHOTO|X-)/.test(l)), [], 'photo and unknown property');
    await deleteEntries(page, base, "/*/vCard[FN='Pia Photo']", 'delete');
  });

  await step('a card of very many telephone numbers and one with a very long note download whole', async () => {
    const tels = Array.from({ length: 50000 }, (_, i) => `TEL:${i}`);
    const note = 'A long note. '.repeat(23077);
    const cards = Buffer.from([
      'BEGIN:VCARD', 'VERSION:3.0', 'FN:Tess Many', 'N:Many;Tess;;;', ...tels, 'END:VCARD',
      'BEGIN:VCARD', 'VERSION:3.0', 'FN:Leo Long', 'N:Long;Leo;;;', `NOTE:${note}`, 'END:VCARD', '',
    ].join('\r\n'), 'latin1');
    await page.goto(`${base}/veltrin/index.htm`);
    await importFile(page, { name: 'big.vcf', mimeType: 'text/vcard', buffer: cards });
    expectEqual(await page.locator('.notice').textContent(), '2 entries added', 'import notice');
    const res = await page.request.get(`${base}/veltrin/all.vcf`);
    expectEqual(res.status(), 200, 'status');
    const text = (await res.body()).toString('latin1');
    const long = text.split('\r\n').filter((l) => l.length > 75);
    expectEqual(long, [], 'lines over 75 octets');
    const unfolded = text.replace(/\r\n /g, '');
    expectTrue(unfolded.includes(`\r\nNOTE:${note.trimEnd()}\r\n`), 'the long note');
    const tess = unfolded.split('BEGIN:VCARD').find((c) => c.includes('\r\nFN:Tess Many\r\n'));
    const numbers = tess.split('\r\n').filter((l) => l.startsWith('TEL'));
    const want = tels.map((l) => l.replace('TEL:', 'TEL;TYPE=VOICE:'));
    const differ = want.findIndex((l, i) => numbers[i] !== l);
    expectTrue(differ < 0 && numbers.length === want.length,
      `the telephone numbers: line ${differ} is ${numbers[differ]}, of ${numbers.length}`);
    await deleteEntries(page, base, "/*/vCard[FN='Tess Many' or FN='Leo Long']", 'delete');
  });
}

// ---- A deleted user's entries ----

async function deletedUserComesBack(browser, page, base) {
  await step('the entries of a deleted user come back with a new user of the same login', async () => {
    const addUser = async (password) => {
      await page.goto(`${base}/user/edit.htm`);
      await page.fill('#u-login', 'dave');
      await page.fill('#u-name', 'Dave');
      await page.fill('#u-pw1', password);
      await page.fill('#u-pw2', password);
      await Promise.all([page.waitForURL(/done=useradded$/), page.click('button:has-text("Save")')]);
    };
    await addUser('first-pass-1');
    const dave = await browser.newContext({ httpCredentials: { username: 'dave', password: 'first-pass-1' } });
    const dp = await dave.newPage();
    await dp.goto(`${base}/veltrin/edit.htm`);
    await dp.fill('#f-given', 'Dora');
    await dp.fill('#f-family', 'Kept');
    await Promise.all([dp.waitForURL(/done=added$/), dp.click('button:has-text("Save")')]);
    await dave.close();

    await page.goto(`${base}/user/edit.htm?login=dave`);
    const kept = 'The entries that dave stored stay in the address book, and a user created again ' +
      'under the login name dave sees them as their own.';
    expectEqual(await page.locator('#user-entries').textContent(), kept, 'the text above the delete button');
    await page.screenshot({ path: path.join(outDir, 'user-edit.png'), fullPage: true });
    let asked = '';
    page.once('dialog', (d) => { asked = d.message(); d.accept(); });
    await Promise.all([page.waitForURL(/done=userdeleted$/), page.click('button:has-text("Delete user")')]);
    expectEqual(asked, `Delete the user dave? ${kept}`, 'the confirmation');

    const gone = await browser.newContext({ httpCredentials: { username: 'dave', password: 'first-pass-1' } });
    expectEqual((await (await gone.newPage()).goto(`${base}/veltrin/index.htm`)).status(), 401, 'the deleted user');
    await gone.close();

    await addUser('second-pass-2');
    const again = await browser.newContext({ httpCredentials: { username: 'dave', password: 'second-pass-2' } });
    const ap = await again.newPage();
    await ap.goto(`${base}/veltrin/index.htm`);
    expectEqual(await names(ap), ['Dora Kept'], 'the new dave\'s entries');
    await again.close();
  });
}

main().then(() => {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}, (e) => {
  console.log(`FAIL setup: ${e && e.stack || e}`);
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
