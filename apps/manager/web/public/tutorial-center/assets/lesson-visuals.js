// 教程页面的图文片段：封面、预览、资料、每一步和检查清单。每个函数返回一段 HTML（figure），
// 插入的文字都经过转义。设置全局变量 CODEX_LESSON_VISUALS。
(function () {
  'use strict';

  function esc(value) {
    return String(value == null ? '' : value).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  var SCENES = { read: '阅读资料', plan: '制定计划', build: '动手制作', run: '运行执行', check: '检查核对', edit: '修改完善', learn: '了解方案' };
  var EXECUTIONS = { program: '本机程序', browser: '浏览器', extension: '浏览器扩展', service: '在线服务', desktop: '电脑操作', connected: '第三方账号' };

  function artwork(t) {
    return window.CODEX_LESSON_ARTWORK.render(t.id);
  }
  function outcome(t) {
    var labels = window.CODEX_LESSON_LABELS || {};
    return labels[t.id] || t.outcome;
  }
  function guideFor(t) {
    return (window.CODEX_VISUAL_GUIDE || {})[t.id] || [];
  }

  function cover(t) {
    return '<figure class="lesson-cover">' + artwork(t) + '<figcaption><strong>' + esc(t.number + ' ' + t.title) + '</strong><span>' + esc(outcome(t)) + '</span></figcaption></figure>';
  }

  function preview(t, description) {
    return '<figure class="lesson-preview">' + artwork(t) + '<figcaption>' + esc(description || t.summary) + '</figcaption></figure>';
  }

  function materials(t) {
    var items = (t.materials || []).map(function (m) {
      return '<li><strong>' + esc(m.name) + '</strong><pre>' + esc(m.content) + '</pre></li>';
    }).join('');
    return '<figure class="lesson-materials"><figcaption>示例资料</figcaption><ul>' + items + '</ul></figure>';
  }

  function step(t, index) {
    var s = t.steps[index];
    if (!s) return '';
    var g = guideFor(t)[index] || {};
    var tags = '<span class="lesson-scene">' + esc(SCENES[g.scene] || SCENES.build) + '</span>' + (g.execution ? '<span class="lesson-execution">' + esc(EXECUTIONS[g.execution] || g.execution) + '</span>' : '');
    var tips = ((t.notes && t.notes.steps && t.notes.steps[index + 1]) || []).map(function (tip) { return '<li>' + esc(tip) + '</li>'; }).join('');
    return '<figure class="lesson-step"><figcaption><span class="lesson-step-number">第 ' + (index + 1) + ' 步</span>' + tags + '<strong>' + esc(g.label || s.title) + '</strong></figcaption><p>' + esc(g.caption || s.body) + '</p><blockquote>' + esc(s.prompt) + '</blockquote>' + (tips ? '<ul>' + tips + '</ul>' : '') + '</figure>';
  }

  function checks(t) {
    return '<figure class="lesson-checks"><figcaption>完成后检查</figcaption><ul>' + (t.checks || []).map(function (c) { return '<li>' + esc(c) + '</li>'; }).join('') + '</ul></figure>';
  }

  window.CODEX_LESSON_VISUALS = { cover: cover, preview: preview, materials: materials, step: step, checks: checks };
})();
