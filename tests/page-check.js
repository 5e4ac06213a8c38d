// The figure's pages opened in a real browser, as a teacher opens one:
// headless Chromium, driven by playwright-core.  For each page it takes a
// screenshot and checks, from the page itself, that every process, pipe
// and descriptor named in the list is drawn once, that no two texts
// overlap, that nothing lies outside the drawing, that only a fault is in
// red, that the page asks for nothing beyond itself and logs no error, and
// that pointing at a pipe lights its holders.
//
//   node page-check.js CHROMIUM LIST.json
//
// LIST.json: [{"name": NAME, "page": FILE, "shot": PNG, "pids": [...],
// "pipes": N, "arrows": N, "brief": N, "compact": true}, ...]: opened one
// after another in one browser, in the same two tabs (scripts on, scripts
// off).  A compact page (a lesson's, a pipeline's) also stands its bands
// close, and routes its arrows across no band they could have gone round:
// one to a terminal or file crosses none, one to a pipe none of another
// holder of the pipe, nor any beyond its holders (a pipe the command was
// given, which every process holds, aside).  Each page is told on a line of its own, "NAME:
// FILE, ...", and each of its faults on a line after it, "NAME: FAULT";
// the status is 0 where there are none, 1 where there are, 2 where the
// browser could not be driven.
'use strict';
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');

// Each text's box and every drawn element's, read in the SVG's own units.
function measure() {
	const svg = document.querySelector('svg');
	if (!svg)
		return { faults: ['no svg on the page'] };
	const vb = svg.viewBox.baseVal;
	const faults = [];
	const slack = 0.5;
	for (const e of svg.querySelectorAll('rect, path, circle, text')) {
		if (e.closest('defs'))
			continue;
		const b = e.getBBox();
		if (b.x < vb.x - slack || b.y < vb.y - slack || b.x + b.width > vb.x + vb.width + slack ||
		    b.y + b.height > vb.y + vb.height + slack)
			faults.push('outside the drawing: <' + e.tagName + '> ' + (e.textContent || '').slice(0, 60) +
				    ' at ' + [b.x, b.y, b.width, b.height].map(Math.round).join(','));
	}
	// Texts that overlap: swept down the page, each against those whose
	// tops are above its bottom.
	const texts = [...svg.querySelectorAll('text')].map(e => {
		const b = e.getBBox();
		return { text: e.textContent, l: b.x, t: b.y, r: b.x + b.width, b: b.y + b.height };
	});
	texts.sort((p, q) => p.t - q.t);
	const overlaps = [];
	for (let i = 0; i < texts.length; ++i)
		for (let j = i + 1; j < texts.length && texts[j].t < texts[i].b - slack; ++j)
			if (texts[j].l < texts[i].r - slack && texts[i].l < texts[j].r - slack)
				overlaps.push('"' + texts[i].text + '" over "' + texts[j].text + '"');
	faults.push(...overlaps.slice(0, 20).map(o => 'texts overlap: ' + o));
	// A fault's words in red, and only a fault's: the lesson's point is
	// none, and drawn in a colour of its own.
	const red = 'rgb(192, 24, 24)';
	for (const e of svg.querySelectorAll('.flagged > text, .lesson > text')) {
		const fault = e.parentElement.classList.contains('flagged');
		if ((getComputedStyle(e).fill === red) !== fault)
			faults.push((fault ? 'a fault not in red: ' : "the lesson's point in a fault's red: ") +
				    e.textContent.slice(0, 60));
	}
	const lanes = [...svg.querySelectorAll('g.lane')].map(e => e.dataset.pid);
	const pipes = [...svg.querySelectorAll('g.thing[data-pipe]')].map(e => e.dataset.pipe);
	const arrows = [...svg.querySelectorAll('g.arrow')];
	for (const a of arrows)
		if (!a.dataset.pid || !a.dataset.fd)
			faults.push('an arrow without its data-pid and data-fd');
	return {
		faults,
		lanes,
		pipes,
		arrows: arrows.length,
		brief: svg.querySelectorAll('g.lane.brief').length,
		texts: texts.length,
		height: vb.height
	};
}

// Each arrow's wire against the bands of the other processes alive where it
// runs; and the page's width for its columns of bands.
function crossings() {
	const svg = document.querySelector('svg');
	const faults = [];
	const bands = [...svg.querySelectorAll('g.lane:not(.brief)')].map(g => {
		const b = g.querySelector('rect.band').getBBox();
		return { pid: g.dataset.pid, l: b.x, r: b.x + b.width, t: b.y, b: b.y + b.height };
	});
	const arrows = [...svg.querySelectorAll('g.arrow')].map(g => {
		const w = g.querySelector('path.wire').getBBox();
		return { pid: g.dataset.pid, fd: g.dataset.fd, pipe: g.dataset.pipe, thing: g.dataset.thing,
			 l: w.x, r: w.x + w.width, y: w.y + w.height / 2 };
	});
	// A pipe the command was given (its reader's, a shell's pipeline's) is
	// held by every process: drawn once, it is crossed wherever it is.
	const given = new Set([...svg.querySelectorAll('g.thing.given[data-thing]')].map(g => g.dataset.thing));
	// Each pipe's holders, and the span of their bands.
	const holders = new Map();
	for (const a of arrows)
		if (a.pipe !== undefined) {
			if (!holders.has(a.pipe))
				holders.set(a.pipe, new Set());
			holders.get(a.pipe).add(a.pid);
		}
	const span = new Map();
	for (const [pipe, pids] of holders) {
		const mine = bands.filter(b => pids.has(b.pid));
		span.set(pipe, [Math.min(...mine.map(b => b.l)), Math.max(...mine.map(b => b.r))]);
	}
	const slack = 0.5;
	for (const a of arrows)
		for (const b of bands) {
			if (b.pid === a.pid || a.y <= b.t + slack || a.y >= b.b - slack || a.r <= b.l + slack ||
			    a.l >= b.r - slack)
				continue;
			if (given.has(a.thing))
				continue;
			const what = 'the arrow of ' + a.pid + "'s " + a.fd + ' crosses the band of ' + b.pid;
			if (a.pipe === undefined)
				faults.push(what + ', on its way to a terminal or file');
			else if (holders.get(a.pipe).has(b.pid))
				faults.push(what + ', which holds pipe:' + a.pipe + ' too');
			else if (b.r <= span.get(a.pipe)[0] + slack || b.l >= span.get(a.pipe)[1] - slack)
				faults.push(what + ', beyond the holders of pipe:' + a.pipe);
		}
	const columns = new Set(bands.map(b => Math.round(b.l))).size;
	return { faults, columns, width: svg.viewBox.baseVal.width };
}

function counted(list) {
	const m = new Map();
	for (const x of list)
		m.set(String(x), (m.get(String(x)) || 0) + 1);
	return m;
}

// The two tabs every page is opened in, one with scripts and one without,
// each made once: a page's own context costs more than the page.  Each
// page's faults go to the list of the page opened last.
async function tabs(browser) {
	const t = { url: null, faults: [] };
	const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
	t.page = await context.newPage();
	t.page.on('request', r => {
		if (r.url() !== t.url && !r.url().startsWith('data:'))
			t.faults.push('a request for ' + r.url());
	});
	t.page.on('console', m => {
		if (m.type() === 'error' || m.type() === 'warning')
			t.faults.push('the console says: ' + m.text());
	});
	t.page.on('pageerror', e => t.faults.push('the page threw: ' + e.message));
	const off = await browser.newContext({ javaScriptEnabled: false });
	t.still = await off.newPage();
	return t;
}

async function check(t, c) {
	const faults = [];
	const url = pathToFileURL(path.resolve(c.page)).href;
	t.url = url;
	t.faults = faults;
	const page = t.page;
	const started = Date.now();
	await page.goto(url, { waitUntil: 'load' });
	const loaded = Date.now() - started;
	const seen = await page.evaluate(measure);
	faults.push(...seen.faults);
	if (seen.lanes) {
		if (c.pids) {
			const want = counted(c.pids), got = counted(seen.lanes);
			for (const [pid, n] of want)
				if (got.get(pid) !== n)
					faults.push('process ' + pid + ' drawn ' + (got.get(pid) || 0) + ' times, not ' + n);
			for (const [pid, n] of got)
				if (!want.has(pid))
					faults.push('a lane for ' + pid + ', no process of the record (' + n + ')');
		}
		if (seen.lanes.length !== c.processes)
			faults.push(seen.lanes.length + ' processes drawn, not ' + c.processes);
		const pipes = counted(seen.pipes);
		if (seen.pipes.length !== c.pipes || pipes.size !== c.pipes)
			faults.push(seen.pipes.length + ' pipes drawn (' + pipes.size + ' numbers), not ' + c.pipes);
		if (seen.arrows !== c.arrows)
			faults.push(seen.arrows + ' descriptor arrows drawn, not ' + c.arrows);
		if (seen.brief !== c.brief)
			faults.push(seen.brief + ' processes drawn briefly, not ' + c.brief);
	}
	if (c.compact) {
		const seen_crossing = await page.evaluate(crossings);
		faults.push(...seen_crossing.faults.slice(0, 20));
		// The bands close: a column of them, with the gap beside it, in
		// no more than a wide screen's third.
		const most = 640 * Math.max(seen_crossing.columns, 1) + 200;
		if (seen_crossing.width > most)
			faults.push('the drawing is ' + Math.round(seen_crossing.width) + ' wide for ' +
				    seen_crossing.columns + ' columns of bands: more than ' + most);
	}
	// A big page's first screens only: the rest is more of the same.
	if ((seen.height || 0) < 6000)
		await page.screenshot({ path: c.shot, fullPage: true });
	else
		await page.screenshot({ path: c.shot, fullPage: true, clip: { x: 0, y: 0, width: 1600, height: 6000 } });
	// Pointing at a pipe lights every holder of it.
	if (c.pipes > 0) {
		await page.dispatchEvent('g.thing[data-pipe="1"]', 'mouseenter');
		const lit = await page.evaluate(() => document.querySelectorAll('g.lane.lit').length);
		if (lit === 0)
			faults.push('pointing at pipe:1 lights no holder');
		await page.dispatchEvent('g.thing[data-pipe="1"]', 'mouseleave');
		if (await page.evaluate(() => document.querySelectorAll('.lit').length))
			faults.push('pointing away from pipe:1 leaves its holders lit');
	}
	// And with scripts off it reads the same: the figure is all there.
	await t.still.goto(url);
	const lanes = await t.still.evaluate(() => document.querySelectorAll('svg g.lane').length);
	if (seen.lanes && lanes !== seen.lanes.length)
		faults.push('with scripts off ' + lanes + ' lanes, not ' + seen.lanes.length);
	return { faults, loaded, texts: seen.texts };
}

async function main() {
	const [chromium_path, list] = process.argv.slice(2);
	const cases = JSON.parse(fs.readFileSync(list, 'utf8'));
	let playwright;
	try {
		playwright = require('playwright-core');
	} catch (e) {
		console.log('page-check: no playwright-core: ' + e.message);
		return 2;
	}
	let browser;
	try {
		browser = await playwright.chromium.launch({ executablePath: chromium_path });
	} catch (e) {
		console.log('page-check: chromium did not start: ' + e.message.split('\n')[0]);
		return 2;
	}
	let bad = 0;
	try {
		const t = await tabs(browser);
		for (const c of cases) {
			const r = await check(t, c);
			console.log(c.name + ': ' + c.page + ', ' + r.texts + ' texts, loaded in ' + r.loaded +
				    ' ms, screenshot ' + c.shot);
			for (const f of r.faults)
				console.log(c.name + ': ' + f);
			bad += r.faults.length;
		}
	} finally {
		await browser.close();
	}
	return bad ? 1 : 0;
}

main().then(s => process.exit(s), e => {
	console.log('page-check: ' + e.stack);
	process.exit(2);
});
