// The studio page: settings table, viewer, runs (quick crop first, then the whole image).
'use strict';
const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const S = {
  catalogue: [], images: [], mode: 0, imageId: 0, base: { set: 'panoramic' },
  baseValues: {}, bundledValues: {}, current: {}, input: null, output: null,
  window: null, userWindow: false, view: { scale: 1, ox: 0, oy: 0 }, seq: 0, swipe: 0.5,
  results: 0,
};

async function api(path, options = {}) {
  options.headers = Object.assign({ 'X-Ulvane-Token': token }, options.headers || {});
  const response = await fetch(path, options);
  if (!response.ok) {
    let message = response.status === 413 ? 'the upload is larger than the limit' : response.statusText;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return response;
}
const postJson = (path, body) => api(path, {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

function status(text, isError) {
  $('status').textContent = text;
  $('status').className = isError ? 'error' : '';
}

const mainFile = () => (S.mode === 0 ? 'Ulvane.ini' : 'Dovrik.ini');
const fileOf = (row, main) => (row.file === 'main' ? main : row.file);
const id = (file, section, key) => `${file}|${section.toUpperCase()}|${key.toUpperCase()}`;

function flatten(files) {
  const out = {};
  for (const [file, sections] of Object.entries(files))
    for (const [section, keys] of Object.entries(sections))
      for (const [key, value] of Object.entries(keys)) {
        const k = id(file, section, key);
        if (!(k in out)) out[k] = value;
      }
  return out;
}

async function loadSet(base) {
  return flatten((await (await postJson('/api/settings', base)).json()).files);
}

// The edits against the starting set, as the server takes them.
function edits() {
  const values = {};
  for (const main of ['Ulvane.ini', 'Dovrik.ini'])
    for (const row of S.catalogue) {
      const file = fileOf(row, main);
      if (row.file !== 'main' && main === 'Dovrik.ini') continue;
      const k = id(file, row.section, row.key);
      const now = S.current[k] ?? '', was = S.baseValues[k] ?? '';
      if (now === was) continue;
      ((values[file] ??= {})[row.section] ??= {})[row.key] = now;
    }
  return values;
}

function validValue(row, text) {
  if (text === '') return true;
  if (row.kind === 'integer') return /^[+-]?\d{1,10}$/.test(text);
  return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text);
}

// The image type a run uses, and the per-type sections it reads (types 10 and 20 read a few
// keys from "IMAGE TYPE4").
function activeImageType() {
  if (S.mode === 1) return 10;
  if (S.mode === 2) return 20;
  return Number(S.current[id('SelectImageType.ini', 'SELECT IMAGE', 'Select Image Type')] || 1);
}
function sectionUsed(section) {
  const m = /^IMAGE TYPE(\d+)$/i.exec(section);
  if (!m) return true;
  const type = activeImageType(), n = Number(m[1]);
  const known = [1, 2, 3, 4, 10, 20].includes(type) ? type : 20;
  return n === known || (n === 4 && ![1, 2, 3].includes(known));
}

function renderSettings() {
  const box = $('settings');
  const scroll = box.scrollTop;
  box.textContent = '';
  const bundledSet = S.mode === 0 ? 'panoramic' : 'cephalometric';
  for (const file of [mainFile(), 'SelectImageType.ini']) {
    const h2 = document.createElement('h2');
    h2.innerHTML = `${file} <small>default · bundled ${bundledSet} · current</small>`;
    box.appendChild(h2);
    let section = null;
    for (const row of S.catalogue) {
      if ((row.file === 'main') !== (file !== 'SelectImageType.ini')) continue;
      if (row.section !== section) {
        section = row.section;
        const h4 = document.createElement('h4');
        const used = sectionUsed(section);
        h4.textContent = `[${section}]` + (/^IMAGE TYPE/i.test(section) ? (used ? `  · read for image type ${activeImageType()}` : '  · not read now') : '');
        h4.className = used ? '' : 'unused';
        box.appendChild(h4);
      }
      const k = id(file, row.section, row.key);
      const div = document.createElement('div');
      div.className = sectionUsed(row.section) ? 'row' : 'row unused';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = row.key;
      name.title = row.explanation;
      const input = document.createElement('input');
      input.className = 'setting';
      input.dataset.file = file;
      input.dataset.section = row.section;
      input.dataset.key = row.key;
      input.value = S.current[k] ?? '';
      const shownDefault = row.computedDefault || row.default + (row.otherDefault ? ` (or ${row.otherDefault})` : '');
      input.placeholder = row.computedDefault ? 'auto' : row.default;
      const reset = document.createElement('button');
      reset.className = 'reset';
      reset.textContent = '↺';
      reset.title = 'back to the starting value';
      const meta = document.createElement('span');
      meta.className = 'meta';
      const bundled = S.bundledValues[k];
      meta.textContent = `default ${shownDefault} · bundled ${bundled ?? '(default)'} · ${row.kind} · ${row.explanation}`;
      const mark = () => {
        const value = input.value.trim();
        div.classList.toggle('changed', value !== (S.baseValues[k] ?? ''));
        div.classList.toggle('invalid', !validValue(row, value));
      };
      input.addEventListener('input', () => {
        S.current[k] = input.value.trim();
        mark();
        if (/^Select Image Type$/i.test(row.key)) setTimeout(renderSettings, 0);
        if (validValue(row, S.current[k])) scheduleRun(); else status(`${row.key}: not ${row.kind === 'integer' ? 'an integer' : 'a number'}`, true);
      });
      reset.addEventListener('click', () => {
        S.current[k] = S.baseValues[k] ?? '';
        input.value = S.current[k];
        mark();
        scheduleRun();
      });
      mark();
      div.append(name, input, reset, meta);
      box.appendChild(div);
    }
  }
  box.scrollTop = scroll;
}

// ---- viewer ----
const canvases = () => [$('view-a'), $('view-b')];
const offscreen = { before: document.createElement('canvas'), after: document.createElement('canvas') };

function paint(canvas, samples, w, h, low, high, region) {
  const r = region || [0, 0, w, h];
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(r[2], r[3]);
  const out = new Uint32Array(image.data.buffer);
  const lut = new Uint32Array(65536);
  const span = Math.max(1, high - low);
  for (let v = 0; v < 65536; v++) {
    const g = Math.max(0, Math.min(255, Math.round(((v - low) * 255) / span)));
    lut[v] = 0xff000000 | (g << 16) | (g << 8) | g;
  }
  for (let i = 0; i < samples.length; i++) out[i] = lut[samples[i]];
  ctx.putImageData(image, r[0], r[1]);
}

function windowBounds() {
  const w = S.window || { level: 2047, width: 4096 };
  return [w.level - w.width / 2, w.level + w.width / 2];
}

function repaintAfter() {
  if (!S.output) return;
  const [low, high] = windowBounds();
  paint(offscreen.after, S.output, S.input.w, S.input.h, low, high);
  draw();
  drawHistogram();
}

function draw() {
  const swipe = $('viewer').classList.contains('swipe');
  for (const canvas of canvases()) {
    canvas.width = canvas.clientWidth;
    canvas.height = canvas.clientHeight;
  }
  const v = S.view;
  const put = (canvas, source, clipX) => {
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = v.scale < 1;
    ctx.save();
    if (clipX !== undefined) {
      ctx.beginPath();
      ctx.rect(clipX[0], 0, clipX[1] - clipX[0], canvas.height);
      ctx.clip();
    }
    ctx.setTransform(v.scale, 0, 0, v.scale, v.ox, v.oy);
    ctx.drawImage(source, 0, 0);
    ctx.restore();
  };
  const [a, b] = canvases();
  a.getContext('2d').clearRect(0, 0, a.width, a.height);
  if (!S.input) return;
  if (swipe) {
    const x = S.swipe * a.width;
    put(a, offscreen.before, [0, x]);
    if (S.output) put(a, offscreen.after, [x, a.width]);
    const ctx = a.getContext('2d');
    ctx.fillStyle = '#5fa8e8';
    ctx.fillRect(x - 1, 0, 2, a.height);
  } else {
    put(a, offscreen.before);
    b.getContext('2d').clearRect(0, 0, b.width, b.height);
    if (S.output) put(b, offscreen.after);
  }
}

function fit() {
  const [a] = canvases();
  if (!S.input) return;
  const scale = Math.min(a.clientWidth / S.input.w, a.clientHeight / S.input.h);
  S.view = { scale, ox: (a.clientWidth - S.input.w * scale) / 2, oy: (a.clientHeight - S.input.h * scale) / 2 };
  draw();
}

// The part of the image in view, in image pixels.
function visibleRegion() {
  const [a] = canvases();
  const v = S.view;
  const x0 = Math.max(0, Math.floor(-v.ox / v.scale)), y0 = Math.max(0, Math.floor(-v.oy / v.scale));
  const x1 = Math.min(S.input.w, Math.ceil((a.clientWidth - v.ox) / v.scale));
  const y1 = Math.min(S.input.h, Math.ceil((a.clientHeight - v.oy) / v.scale));
  return [x0, y0, Math.max(1, x1 - x0), Math.max(1, y1 - y0)];
}

function setupViewer() {
  let drag = null;
  for (const canvas of canvases()) {
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    canvas.addEventListener('mousedown', (e) => {
      const windowDrag = e.button === 2 || e.shiftKey;
      const rect = canvas.getBoundingClientRect();
      const nearSwipe = Math.abs(e.clientX - rect.left - S.swipe * rect.width) < 10;
      const swipeDrag = !windowDrag && $('viewer').classList.contains('swipe') && (nearSwipe || e.altKey);
      drag = { x: e.clientX, y: e.clientY, windowDrag, swipeDrag, view: { ...S.view }, window: { ...(S.window || { level: 2047, width: 4096 }) } };
    });
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      const rect = canvas.getBoundingClientRect();
      const mx = e.clientX - rect.left, my = e.clientY - rect.top;
      const factor = Math.exp(-e.deltaY * 0.0015);
      const v = S.view;
      v.ox = mx - (mx - v.ox) * factor;
      v.oy = my - (my - v.oy) * factor;
      v.scale *= factor;
      draw();
      scheduleRun(600);
    }, { passive: false });
  }
  window.addEventListener('mousemove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (drag.windowDrag) {
      S.window = { level: Math.round(drag.window.level + dy * 4), width: Math.max(1, Math.round(drag.window.width + dx * 8)) };
      S.userWindow = true;
      showWindow();
      requestAnimationFrame(repaintAfter);
    } else if (drag.swipeDrag) {
      const rect = $('view-a').getBoundingClientRect();
      S.swipe = Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width));
      draw();
    } else {
      S.view.ox = drag.view.ox + dx;
      S.view.oy = drag.view.oy + dy;
      draw();
    }
  });
  window.addEventListener('mouseup', () => {
    if (drag && !drag.windowDrag && !drag.swipeDrag) scheduleRun(600);
    drag = null;
  });
  window.addEventListener('resize', draw);
  $('view-a').addEventListener('dblclick', (e) => {
    if (!$('viewer').classList.contains('swipe')) return;
    const rect = $('view-a').getBoundingClientRect();
    S.swipe = (e.clientX - rect.left) / rect.width;
    draw();
  });
  const viewer = $('viewer');
  viewer.addEventListener('dragover', (e) => { e.preventDefault(); viewer.classList.add('dragover'); });
  viewer.addEventListener('dragleave', () => viewer.classList.remove('dragover'));
  viewer.addEventListener('drop', async (e) => {
    e.preventDefault();
    viewer.classList.remove('dragover');
    const file = e.dataTransfer.files[0];
    if (file) await upload(file);
  });
}

async function upload(file) {
  try {
    if (file.size > S.maxUploadBytes) throw new Error(`${file.name}: larger than the upload limit of ${S.maxUploadBytes >> 20} MiB`);
    status(`uploading ${file.name}…`);
    const reply = await (await api(`/api/upload?name=${encodeURIComponent(file.name)}`, { method: 'POST', body: file })).json();
    S.images.push(reply);
    fillImages();
    $('image-select').value = String(reply.id);
    await selectImage(reply.id);
  } catch (error) {
    status(error.message, true);
  }
}

function showWindow() {
  $('level').value = S.window ? S.window.level : '';
  $('width').value = S.window ? S.window.width : '';
}

function drawHistogram() {
  const canvas = $('histogram');
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#15181b';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!S.output) return;
  const bins = new Float64Array(256);
  for (let i = 0; i < S.output.length; i++) bins[Math.min(255, S.output[i] >> 4)]++;
  const top = Math.log1p(Math.max(...bins));
  ctx.fillStyle = '#7fb0dd';
  const bw = canvas.width / 256;
  for (let i = 0; i < 256; i++) {
    const h = (Math.log1p(bins[i]) / top) * (canvas.height - 12);
    ctx.fillRect(i * bw, canvas.height - 12 - h, Math.max(1, bw), h);
  }
  const [low, high] = windowBounds();
  ctx.fillStyle = '#ffd27f';
  for (const v of [low, high]) ctx.fillRect((v / 4096) * canvas.width, 0, 1, canvas.height - 12);
  ctx.fillStyle = '#8fa0b0';
  ctx.font = '10px sans-serif';
  ctx.fillText('0', 0, canvas.height - 2);
  ctx.fillText('4095', canvas.width - ctx.measureText('4095').width - 2, canvas.height - 2);
  ctx.fillText('log count; lines: display window', 60, canvas.height - 2);
}

function showFigures(figures, scope) {
  const body = $('figures').tBodies[0];
  body.textContent = '';
  for (const [name, key, unit] of [['contrast', 'contrast', '%'], ['noise', 'noise', '%'], ['clipped', 'clipped', '%']]) {
    const tr = document.createElement('tr');
    tr.innerHTML = `<td>${name}</td><td>${figures.before[key].toFixed(2)}${unit}</td><td>${figures.after[key].toFixed(2)}${unit}</td>`;
    body.appendChild(tr);
  }
  $('figures-scope').textContent = scope;
}

// ---- runs ----
let timer = null;
function scheduleRun(delay = 250) {
  clearTimeout(timer);
  timer = setTimeout(startRun, delay);
}

function setRunState(state) {
  const el = $('run-state');
  el.dataset.state = state;
  el.dataset.seq = String(S.seq);
  el.textContent = { quick: 'computing the view…', full: 'computing the whole image…', done: `done (${S.lastMs} ms)`, idle: 'idle', error: 'error' }[state] || state;
}

async function runOnce(seq, crop, layers) {
  const started = performance.now();
  const response = await postJson('/api/run', { image: S.imageId, mode: S.mode, base: S.base, values: edits(), crop, layers });
  const buffer = await response.arrayBuffer();
  if (seq !== S.seq) return null;
  S.lastMs = Math.round(performance.now() - started);
  const region = response.headers.get('X-Region').split(',').map(Number);
  const [level, width] = response.headers.get('X-Window').split(',').map(Number);
  return { samples: new Uint16Array(buffer), region, level, width, info: JSON.parse(response.headers.get('X-Info')) };
}

async function startRun() {
  if (!S.input) return;
  const seq = ++S.seq;
  try {
    const [x, y, w, h] = visibleRegion();
    if (w * h < 0.6 * S.input.w * S.input.h) {
      setRunState('quick');
      const quick = await runOnce(seq, [x, y, w, h], false);
      if (!quick) return;
      if (!S.output) S.output = new Uint16Array(S.input.w * S.input.h);
      for (let row = 0; row < quick.region[3]; row++)
        S.output.set(quick.samples.subarray(row * quick.region[2], (row + 1) * quick.region[2]), (quick.region[1] + row) * S.input.w + quick.region[0]);
      if (!S.userWindow) S.window = { level: quick.level, width: quick.width };
      showWindow();
      repaintAfter();
      showFigures(quick.info.figures, '(view)');
    }
    setRunState('full');
    const full = await runOnce(seq, null, false);
    if (!full) return;
    S.output = full.samples;
    if (!S.userWindow) S.window = { level: full.level, width: full.width };
    showWindow();
    repaintAfter();
    showFigures(full.info.figures, '(whole image)');
    S.results++;
    document.body.dataset.results = String(S.results);
    setRunState('done');
    status(`${S.images[S.imageId].name}: ${S.input.w} × ${S.input.h}, proposed window ${full.level} / ${full.width}`);
  } catch (error) {
    if (error.status === 409 || seq !== S.seq) return;  // a newer request took over
    setRunState('error');
    status(error.message, true);
  }
}

async function showLayers() {
  const seq = ++S.seq;
  try {
    setRunState('full');
    status('running with dumps for the layers…');
    const run = await runOnce(seq, null, true);
    if (!run) return;
    setRunState('done');
    const select = $('layer-select');
    select.textContent = '';
    const size = 2 * S.input.w * S.input.h;
    for (const dump of run.info.dumps) {
      if (dump.bytes !== size) continue;
      const option = document.createElement('option');
      option.value = dump.name;
      option.textContent = layerLabel(dump.name);
      select.appendChild(option);
    }
    select.dataset.run = run.info.run;
    select.hidden = false;
    $('layer-canvas').hidden = false;
    status(`${select.options.length} layers and steps of this run (their own folder); signed ones are shown around grey`);
    if (select.options.length) showLayer();
  } catch (error) {
    if (error.status !== 409) status(error.message, true);
  }
}

// What each dump shows, in a tuner's words.
function layerLabel(name) {
  const base = name.replace(/\.raw$/, '');
  const labels = [
    [/^Diff_Layer (\d)$/, (m) => `detail layer ${m[1]} (its band, amplified)`],
    [/^Layer (\d)$/, (m) => `smoothed at scale ${m[1]}`],
    [/^Layer 6_(org|log)$/, (m) => `trend of the layers (${m[1]})`],
    [/^Diff_Sum$/, () => 'all detail layers summed'],
    [/^Detail_Image$/, () => 'detail image'],
    [/^Trend Image$/, () => 'trend (windowed)'],
    [/^Enhanced_Diff_Sum$/, () => 'merge: detail as added'],
    [/^Transformed_Signed$/, () => 'merge: detail + trend'],
    [/^Enhanced Image$/, () => 'result'],
    [/^MappedBkgnd_2_Linear_Windowing$/, () => 'trend after its linear window'],
    [/^MappedBkgnd_3_Sigmoid_Windowing$/, () => 'trend after its sigmoid window'],
    [/^MorphologyTrend$/, () => 'trend: closing of the shrunk image'],
    [/^Morph_GaussianTrend$/, () => 'trend: closing, then Gaussian'],
    [/^GaussianTrend$/, () => 'trend: Gaussian'],
    [/^Original Image$/, () => 'input as the library got it'],
    [/^Preprocessed Image\[Log\]$/, () => 'input, log scaled'],
  ];
  for (const [re, f] of labels) { const m = re.exec(base); if (m) return `${f(m)} — ${base}`; }
  return base;
}

async function showLayer() {
  const select = $('layer-select');
  const name = select.value;
  const buffer = await (await api(`/api/dump?run=${select.dataset.run}&name=${encodeURIComponent(name)}`)).arrayBuffer();
  const signed = /Diff|Detail|Signed|Transformed|MappedBkgnd_double/.test(name);
  const raw = signed ? new Int16Array(buffer) : new Uint16Array(buffer);
  // Stretched between the 0.5 and 99.5 percentiles: a few edge pixels would flatten the rest.
  const sorted = Float64Array.from(raw.filter((_, i) => i % 7 === 0)).sort();
  let low = sorted[Math.floor(sorted.length * 0.005)], high = sorted[Math.floor(sorted.length * 0.995)];
  if (signed) { const m = Math.max(Math.abs(low), Math.abs(high), 1); low = -m; high = m; }
  const shifted = new Uint16Array(raw.length);
  for (let i = 0; i < raw.length; i++)
    shifted[i] = Math.max(0, Math.min(65535, Math.round(((raw[i] - low) * 65535) / Math.max(1, high - low))));
  const full = document.createElement('canvas');
  full.width = S.input.w;
  full.height = S.input.h;
  paint(full, shifted, S.input.w, S.input.h, 0, 65535);
  const canvas = $('layer-canvas');
  const scale = Math.min(canvas.width / S.input.w, canvas.height / S.input.h);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(full, 0, 0, S.input.w * scale, S.input.h * scale);
  ctx.fillStyle = '#ffd27f';
  ctx.fillText(`${name}: black ${low}, white ${high}`, 4, canvas.height - 4);
}

// ---- images and settings sets ----
function fillImages() {
  const select = $('image-select');
  select.textContent = '';
  for (const image of S.images) {
    const option = document.createElement('option');
    option.value = image.id;
    option.textContent = image.name;
    select.appendChild(option);
  }
}

async function selectImage(imageId) {
  S.imageId = Number(imageId);
  S.output = null;
  S.userWindow = false;
  try {
    const response = await api(`/api/image?id=${S.imageId}`);
    const w = Number(response.headers.get('X-Width')), h = Number(response.headers.get('X-Height'));
    const data = new Uint16Array(await response.arrayBuffer());
    S.input = { w, h, data, bits: Number(response.headers.get('X-Bits')) };
    for (const canvas of Object.values(offscreen)) { canvas.width = w; canvas.height = h; }
    let low = 65535, high = 0;
    for (const v of data) { if (v < low) low = v; if (v > high) high = v; }
    paint(offscreen.before, data, w, h, low, high);
    offscreen.after.getContext('2d').clearRect(0, 0, w, h);
    fit();
    scheduleRun(0);
  } catch (error) {
    S.input = null;
    draw();
    status(error.message, true);
  }
}

async function startFrom(set) {
  const base = set === 'folder' ? { set, folder: $('folder-input').value } : { set };
  try {
    const values = await loadSet(base);
    S.base = base;
    S.baseValues = values;
    S.current = { ...values };
    S.bundledValues = await loadSet({ set: S.mode === 0 ? 'panoramic' : 'cephalometric' });
    renderSettings();
    status(`starting from ${set === 'folder' ? base.folder : set}`);
    scheduleRun();
  } catch (error) {
    status(error.message, true);
  }
}

function download(name, text) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  a.download = name;
  a.click();
}

async function init() {
  const state = await (await api('/api/state')).json();
  S.catalogue = state.catalogue;
  S.images = state.images;
  S.mode = state.mode;
  S.maxUploadBytes = state.maxUploadBytes;
  $('mode-select').value = String(S.mode);
  if (!state.commandLineSet) $('set-select').querySelector('[value="command-line"]').disabled = true;
  const set = state.commandLineSet ? 'command-line' : (S.mode === 0 ? 'panoramic' : 'cephalometric');
  $('set-select').value = set;
  fillImages();
  setupViewer();
  $('image-select').addEventListener('change', (e) => selectImage(e.target.value));
  $('mode-select').addEventListener('change', async (e) => {
    S.mode = Number(e.target.value);
    S.bundledValues = await loadSet({ set: S.mode === 0 ? 'panoramic' : 'cephalometric' });
    renderSettings();
    scheduleRun();
  });
  $('set-select').addEventListener('change', (e) => {
    $('folder-input').hidden = e.target.value !== 'folder';
    if (e.target.value !== 'folder') startFrom(e.target.value);
  });
  $('folder-input').addEventListener('change', () => startFrom('folder'));
  $('view-select').addEventListener('change', (e) => {
    $('viewer').classList.toggle('swipe', e.target.value === 'swipe');
    $('label-a').textContent = 'before';
    fit();  // the canvas changed its size
  });
  for (const el of ['level', 'width']) $(el).addEventListener('change', () => {
    S.window = { level: Number($('level').value), width: Math.max(1, Number($('width').value)) };
    S.userWindow = true;
    repaintAfter();
  });
  $('auto-window').addEventListener('click', () => { S.userWindow = false; scheduleRun(0); });
  $('fit').addEventListener('click', () => { fit(); });
  $('layers-button').addEventListener('click', showLayers);
  $('layer-select').addEventListener('change', showLayer);
  $('save-button').addEventListener('click', async () => {
    try {
      const reply = await (await postJson('/api/save', { folder: $('save-folder').value, base: S.base, values: edits() })).json();
      status(`saved: ${reply.written.join(', ')}`);
      document.body.dataset.saved = String(Number(document.body.dataset.saved || 0) + 1);
    } catch (error) {
      status(error.message, true);
    }
  });
  $('download-button').addEventListener('click', async () => {
    try {
      const reply = await (await postJson('/api/render', { base: S.base, values: edits() })).json();
      for (const [name, text] of Object.entries(reply.files)) download(name, text);
    } catch (error) {
      status(error.message, true);
    }
  });
  $('diff-button').addEventListener('click', () => {
    const lines = [];
    for (const file of [mainFile(), 'SelectImageType.ini'])
      for (const row of S.catalogue) {
        if ((row.file === 'main') !== (file !== 'SelectImageType.ini')) continue;
        const k = id(file, row.section, row.key);
        const bundled = S.bundledValues[k] ?? '', now = S.current[k] ?? '';
        if (bundled !== now) lines.push(`${file} [${row.section}] ${row.key}: ${bundled || '(default)'} → ${now || '(default)'}`);
      }
    $('diff-output').textContent = lines.length ? lines.join('\n') : 'the same as the bundled set';
  });
  await startFrom(set);
  if (S.images.length) await selectImage(0);
  else status('no image: drop one onto the viewer');
}

init().catch((error) => status(error.message, true));
