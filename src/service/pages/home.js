(function () {
  "use strict";
  var RejectedPrefix = "无效网址: ";
  // An address whose link was stopped keeps it and gets no other: no link to follow or copy.
  var DisabledPrefix = "已停用: ";
  var input = document.getElementById("addresses");
  var button = document.getElementById("generate");
  var status = document.getElementById("status");
  var results = document.getElementById("results");
  var panel = document.getElementById("results-panel");
  var count = document.getElementById("link-count");

  function showStatus(text, isError) {
    status.textContent = text;
    status.className = isError ? "error" : "";
  }

  function copyText(text, copyButton) {
    function done() {
      copyButton.textContent = "已复制";
      setTimeout(function () { copyButton.textContent = "复制"; }, 1500);
    }
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(text).then(done, function () { fallbackCopy(text); done(); });
    } else {
      fallbackCopy(text);
      done();
    }
  }

  function fallbackCopy(text) {
    var area = document.createElement("textarea");
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try { document.execCommand("copy"); } catch (e) { /* nothing more to try */ }
    document.body.removeChild(area);
  }

  // What goes into a cell, in a box that scrolls what does not fit.
  function scrollBox(content) {
    var box = document.createElement("div");
    box.className = "scroll";
    box.appendChild(content);
    return box;
  }

  // An address that may break after a slash, a question mark or an ampersand (a <wbr> there), and
  // nowhere else.
  function breakableAddress(text) {
    var parts = document.createDocumentFragment();
    text.split(/(?<=[\/?&])/).forEach(function (part, i) {
      if (i > 0) parts.appendChild(document.createElement("wbr"));
      parts.appendChild(document.createTextNode(part));
    });
    return parts;
  }

  function addRow(address, answer) {
    var row = document.createElement("tr");
    var longCell = document.createElement("td");
    longCell.className = "long";
    longCell.appendChild(scrollBox(breakableAddress(address)));
    var shortCell = document.createElement("td");
    var toolCell = document.createElement("td");
    toolCell.className = "tool";
    if (answer.indexOf(RejectedPrefix) === 0) {
      shortCell.className = "rejected";
      shortCell.textContent = "无效网址";
    } else if (answer.indexOf(DisabledPrefix) === 0) {
      shortCell.className = "stopped";
      shortCell.textContent = "已停用";
    } else {
      var link = document.createElement("a");
      link.href = answer;
      link.textContent = answer;
      link.target = "_blank";
      link.rel = "noopener";
      shortCell.appendChild(scrollBox(link));
      var copy = document.createElement("button");
      copy.type = "button";
      copy.className = "copy";
      copy.textContent = "复制";
      copy.addEventListener("click", function () { copyText(answer, copy); });
      toolCell.appendChild(copy);
    }
    row.appendChild(longCell);
    row.appendChild(shortCell);
    row.appendChild(toolCell);
    results.appendChild(row);
  }

  function refreshCount() {
    fetch("/index.php?m=api&a=count").then(function (r) { return r.ok ? r.text() : null; })
      .then(function (text) { if (text !== null) count.textContent = text.trim(); })
      .catch(function () { /* the old number stays */ });
  }

  button.addEventListener("click", function () {
    // The same lines the service counts: trimmed, empty ones left out.
    var lines = input.value.split("\n").map(function (l) { return l.trim(); })
      .filter(function (l) { return l.length > 0; });
    if (lines.length === 0) {
      showStatus("请先输入正常的网址!", true);
      return;
    }
    var body = "multiurl=" + lines.map(encodeURIComponent).join("%0A") + "&access_type=web";
    button.disabled = true;
    showStatus("正在生成…", false);
    fetch("/index.php?m=api&a=addall", {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: body
    }).then(function (response) {
      return response.text().then(function (text) {
        if (!response.ok) throw new Error(text.trim() || ("HTTP " + response.status));
        return text;
      });
    }).then(function (text) {
      var answers = text.split("\r\n");
      results.textContent = "";
      lines.forEach(function (line, i) { addRow(line, answers[i] || ""); });
      panel.hidden = false;
      var rejected = answers.filter(function (a) { return a.indexOf(RejectedPrefix) === 0; }).length;
      var stopped = answers.filter(function (a) { return a.indexOf(DisabledPrefix) === 0; }).length;
      var good = lines.length - rejected - stopped;
      showStatus("完成：" + good + " 个短网址，" + rejected + " 个无效网址" +
                 (stopped > 0 ? "，" + stopped + " 个已停用" : ""), false);
      refreshCount();
    }).catch(function (error) {
      showStatus("短网址生成失败：" + error.message, true);
    }).then(function () {
      button.disabled = false;
    });
  });
})();
