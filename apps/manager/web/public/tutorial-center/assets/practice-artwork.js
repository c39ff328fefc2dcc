// 二十个实战项目的示意插图（原创 SVG，920 × 570）：左边是 Codex 项目窗口，右边是这个项目的成果示意。
// 设置全局变量 CODEX_LESSON_ARTWORK。
(function () {
  'use strict';
  var tutorials = window.CODEX_TUTORIALS;
  if (!Array.isArray(tutorials)) throw new Error('CODEX_TUTORIALS 尚未加载');

  function esc(value) {
    return String(value).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  function text(x, y, value, size, color, weight) {
    return '<text x="' + x + '" y="' + y + '" font-size="' + (size || 16) + '" fill="' + (color || '#1f2937') + '"' + (weight ? ' font-weight="' + weight + '"' : '') + ' font-family="PingFang SC, Noto Sans CJK SC, sans-serif">' + esc(value) + '</text>';
  }
  function rect(x, y, w, h, fill, r, stroke) {
    return '<rect x="' + x + '" y="' + y + '" width="' + w + '" height="' + h + '" rx="' + (r || 0) + '" fill="' + fill + '"' + (stroke ? ' stroke="' + stroke + '"' : '') + '/>';
  }
  function lines(x, y, widths, color) {
    return widths.map(function (w, i) { return rect(x, y + i * 18, w, 8, color || '#d6dbe4', 4); }).join('');
  }

  // 右侧成果示意：每种一类成品。
  var MOTIFS = {
    doc: function (c) { return rect(560, 150, 250, 300, '#fff', 10, '#d6dbe4') + rect(585, 175, 150, 14, c, 7) + lines(585, 210, [200, 190, 170, 200, 120]) + lines(585, 320, [200, 160, 185]); },
    image: function (c) { return rect(540, 150, 290, 210, '#fff', 10, '#d6dbe4') + rect(556, 166, 258, 178, c, 6) + '<circle cx="760" cy="205" r="22" fill="#fde68a"/><path d="M556 344 L640 250 L700 310 L740 270 L814 344 Z" fill="#ffffff" opacity="0.75"/>' + rect(540, 380, 130, 70, '#fff', 8, '#d6dbe4') + rect(700, 380, 130, 70, '#fff', 8, '#d6dbe4'); },
    wave: function (c, note) { var bars = ''; for (var i = 0; i < 26; i++) { var h = 20 + Math.round(60 * Math.abs(Math.sin(i * 0.7))); bars += rect(560 + i * 10, 300 - h / 2, 6, h, c, 3); } return rect(540, 170, 300, 260, '#fff', 10, '#d6dbe4') + bars + text(560, 400, note || '', 15, '#475569'); },
    film: function (c) { var f = ''; for (var i = 0; i < 4; i++) f += rect(560 + i * 68, 220, 58, 100, i === 1 ? c : '#e2e8f0', 6); return rect(540, 190, 300, 200, '#111827', 12) + f + rect(560, 340, 260, 8, '#374151', 4) + rect(560, 340, 120, 8, c, 4); },
    phone: function (c) { return rect(620, 130, 170, 320, '#111827', 22) + rect(632, 150, 146, 270, c, 10) + rect(650, 360, 110, 28, '#ffffff', 6) + text(668, 380, '¥39.9', 16, '#b91c1c', 700); },
    subtitle: function (c) { return rect(540, 160, 300, 180, '#1f2937', 10) + rect(590, 290, 200, 26, '#000000', 4) + text(606, 309, '按章节剪辑，字幕可改', 14, '#ffffff') + lines(560, 370, [260, 220, 240], c); },
    table: function (c) { var t = rect(540, 160, 300, 280, '#fff', 10, '#d6dbe4') + rect(540, 160, 300, 36, c, 10); for (var r = 0; r < 6; r++) for (var k = 0; k < 3; k++) t += rect(556 + k * 96, 212 + r * 36, 80, 10, '#d6dbe4', 5); return t; },
    browser: function (c) { return rect(530, 150, 310, 290, '#fff', 10, '#d6dbe4') + rect(530, 150, 310, 34, '#e2e8f0', 10) + '<circle cx="550" cy="167" r="5" fill="#f87171"/><circle cx="566" cy="167" r="5" fill="#fbbf24"/><circle cx="582" cy="167" r="5" fill="#34d399"/>' + rect(600, 160, 220, 14, '#fff', 7) + rect(550, 200, 270, 30, '#f1f5f9', 6) + rect(550, 200, 70, 30, c, 6) + lines(550, 250, [260, 230, 250, 200, 240, 180]); },
    cards: function (c) { return rect(540, 160, 140, 120, '#fff', 10, '#d6dbe4') + rect(700, 160, 140, 120, '#fff', 10, '#d6dbe4') + rect(540, 300, 300, 130, '#fff', 10, '#d6dbe4') + rect(556, 176, 60, 10, c, 5) + rect(716, 176, 60, 10, c, 5) + lines(556, 200, [100, 80, 90]) + lines(716, 200, [100, 80, 90]) + lines(556, 320, [260, 230, 250, 180]); },
    bubbles: function (c) { return rect(560, 170, 220, 50, '#e2e8f0', 14) + rect(610, 240, 220, 50, c, 14) + rect(560, 310, 200, 50, '#e2e8f0', 14) + lines(576, 188, [170]) + lines(626, 258, [170], '#ffffff') + lines(576, 328, [150]); },
    graph: function (c) { var pts = [[600, 200], [740, 180], [680, 300], [580, 380], [790, 360]]; var g = '<g stroke="' + c + '" stroke-width="3">' + '<line x1="600" y1="200" x2="740" y2="180"/><line x1="600" y1="200" x2="680" y2="300"/><line x1="740" y1="180" x2="680" y2="300"/><line x1="680" y1="300" x2="580" y2="380"/><line x1="680" y1="300" x2="790" y2="360"/></g>'; pts.forEach(function (p) { g += '<circle cx="' + p[0] + '" cy="' + p[1] + '" r="18" fill="#fff" stroke="' + c + '" stroke-width="4"/>'; }); return g; },
    slides: function (c) { return rect(540, 150, 300, 180, '#fff', 8, '#d6dbe4') + rect(560, 170, 160, 16, c, 8) + rect(740, 210, 80, 100, c, 4) + lines(560, 210, [160, 140, 150]) + rect(540, 350, 90, 56, '#fff', 6, '#d6dbe4') + rect(645, 350, 90, 56, '#fff', 6, '#d6dbe4') + rect(750, 350, 90, 56, '#fff', 6, c); },
    pages: function (c) { return rect(600, 190, 190, 250, '#fff', 6, '#d6dbe4') + rect(580, 170, 190, 250, '#fff', 6, '#d6dbe4') + rect(560, 150, 190, 250, '#fff', 6, '#d6dbe4') + rect(580, 170, 50, 22, c, 4) + text(588, 186, 'PDF', 13, '#fff', 700) + lines(580, 210, [150, 140, 130, 150, 100, 140]); },
    folders: function (c) { var f = ''; ['文档', '图片', '安装包', '其他'].forEach(function (name, i) { var x = 550 + (i % 2) * 150; var y = 170 + Math.floor(i / 2) * 130; f += rect(x, y + 10, 130, 90, c, 10) + rect(x, y, 60, 24, c, 8) + text(x + 16, y + 70, name, 16, '#ffffff', 700); }); return f; },
    config: function (c) { return rect(540, 150, 300, 150, '#0f172a', 10) + text(560, 182, '{', 16, '#e2e8f0') + text(576, 206, '"主色": "#2563EB",', 14, '#93c5fd') + text(576, 230, '"时长秒": 30,', 14, '#93c5fd') + text(576, 254, '"字幕": […]', 14, '#93c5fd') + text(560, 280, '}', 16, '#e2e8f0') + rect(540, 320, 300, 120, c, 10) + '<path d="M675 350 L715 380 L675 410 Z" fill="#fff"/>'; }
  };

  // 每个项目：主色、成果示意、右侧说明。
  var ART = {
    '01': ['#2563eb', 'doc', '三个版本的文案草稿'], '02': ['#7c3aed', 'image', '试看图与生图记录'], '03': ['#0891b2', 'wave', '裁剪后的音视频', '00:02:10 → 00:15:40 · mp4'],
    '04': ['#059669', 'wave', '逐字稿与会议摘要', '[00:03:12] 王敏：先看上周待办'], '05': ['#db2777', 'wave', '分段配音文件', '第一段.mp3 · 语速 1.0'], '06': ['#ea580c', 'phone', '竖屏带货短片'],
    '07': ['#4f46e5', 'subtitle', '字幕与成片'], '08': ['#0d9488', 'table', '带来源的抓取结果'], '09': ['#2563eb', 'browser', '查询结果与链接'],
    '10': ['#1d4ed8', 'table', '可导入的飞书表格'], '11': ['#16a34a', 'bubbles', '分对象的通知草稿'], '12': ['#15803d', 'cards', '方案对比与安全边界'],
    '13': ['#7c3aed', 'graph', '主题索引与双向链接'], '14': ['#1e40af', 'doc', '带目录的 Word 文档'], '15': ['#15803d', 'table', '清洗后的数据与汇总'],
    '16': ['#c2410c', 'slides', '带备注的幻灯片'], '17': ['#b91c1c', 'pages', '提取、合并后的 PDF'], '18': ['#0369a1', 'browser', '逐步截图与结果表'],
    '19': ['#475569', 'folders', '按类型整理的文件'], '20': ['#2563eb', 'config', '改配置即可重新出片']
  };

  var ids = tutorials.map(function (t) { return t.id; });

  function render(id) {
    var t = null;
    for (var i = 0; i < tutorials.length; i++) if (tutorials[i].id === id) t = tutorials[i];
    var art = t && ART[t.number];
    if (!t || !art) throw new Error('Unknown project artwork: ' + id);
    var color = art[0];
    var firstPrompt = t.steps[0] ? t.steps[0].title : '';
    return (
      '<svg xmlns="http://www.w3.org/2000/svg" width="920" height="570" viewBox="0 0 920 570" role="img" aria-label="' + esc(t.title + '，原创界面示意') + '">' +
      '<title>' + esc(t.title + ' · 原创界面示意') + '</title>' +
      rect(0, 0, 920, 570, '#f1f5f9') +
      rect(40, 60, 460, 450, '#ffffff', 16, '#d6dbe4') +
      rect(40, 60, 460, 44, '#e2e8f0', 16) + rect(40, 88, 460, 16, '#e2e8f0') +
      '<circle cx="66" cy="82" r="6" fill="#f87171"/><circle cx="86" cy="82" r="6" fill="#fbbf24"/><circle cx="106" cy="82" r="6" fill="#34d399"/>' +
      text(130, 88, 'Codex · ' + t.number + ' ' + t.title, 15, '#334155', 600) +
      rect(56, 120, 120, 374, '#f8fafc', 10) +
      text(70, 148, '项目', 13, '#64748b') + rect(66, 160, 100, 26, color, 6) + text(76, 178, t.number + ' ' + t.nav, 13, '#ffffff', 600) +
      text(70, 214, '资料', 13, '#475569') + text(70, 240, '成果', 13, '#475569') + text(70, 266, '怎么使用.md', 13, '#475569') +
      rect(192, 120, 292, 64, '#eff6ff', 12) + text(206, 146, '使用说明｜先从这里开始', 14, '#1e3a8a', 600) + lines(206, 160, [220]) +
      rect(240, 200, 244, 56, color, 12) + text(254, 233, firstPrompt, 15, '#ffffff', 600) +
      rect(192, 272, 260, 96, '#f8fafc', 12) + lines(206, 292, [220, 200, 180, 120]) +
      rect(192, 430, 292, 48, '#ffffff', 10, '#cbd5e1') + text(206, 459, '发送资料和需求…', 14, '#94a3b8') +
      MOTIFS[art[1]](color, art[3]) +
      text(540, 490, art[2], 18, '#0f172a', 700) +
      '</svg>'
    );
  }

  window.CODEX_LESSON_ARTWORK = { ids: ids, render: render };
})();
