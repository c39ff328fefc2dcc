// Proves the bridge and the web platform features the console needs. Each result is shown in the
// page and logged as "probe <name> <ok|fail> <detail>" (dev builds copy the log to stdout).
const rows = document.getElementById("checks");

function show(name, ok, detail) {
  const tr = document.createElement("tr");
  const a = document.createElement("td");
  const b = document.createElement("td");
  const c = document.createElement("td");
  a.textContent = name;
  b.textContent = ok ? "ok" : "fail";
  b.className = ok ? "ok" : "fail";
  c.textContent = detail;
  tr.append(a, b, c);
  rows.append(tr);
  console.log(`probe ${name} ${ok ? "ok" : "fail"} ${detail}`);
}

function check(name, fn) {
  try {
    const detail = fn();
    show(name, true, String(detail));
  } catch (e) {
    show(name, false, String(e));
  }
}

check("secure-context", () => {
  if (!window.isSecureContext) throw new Error("not a secure context");
  return location.origin;
});
check("local-storage", () => {
  localStorage.setItem("probe", "1");
  if (localStorage.getItem("probe") !== "1") throw new Error("value lost");
  return "read back";
});
check("session-storage", () => {
  sessionStorage.setItem("probe", "1");
  if (sessionStorage.getItem("probe") !== "1") throw new Error("value lost");
  return "read back";
});
check("random-uuid", () => crypto.randomUUID());

const bridge = window.__TESSALO__;
if (!bridge) {
  show("bridge", false, "window.__TESSALO__ is missing");
} else {
  bridge
    .listen("manager-probe", (e) => show("event", true, JSON.stringify(e.payload)))
    .then(() => show("listen", true, "manager-probe"))
    .catch((e) => show("listen", false, String(e)));
  bridge
    .invoke("backend_version", {})
    .then((answer) => show("backend_version", true, JSON.stringify(answer)))
    .catch((e) => show("backend_version", false, String(e)));
}

fetch("/probe.json")
  .then((r) => r.json())
  .then((v) => show("fetch", v.ok === true, JSON.stringify(v)))
  .catch((e) => show("fetch", false, String(e)));

// The Content-Security-Policy header forbids eval ('unsafe-eval' is absent from script-src).
check("csp", () => {
  let evaluated = false;
  try {
    evaluated = (0, eval)("true");
  } catch (e) {
    return "eval refused";
  }
  if (evaluated) throw new Error("eval ran: the policy is not applied");
  return "eval refused";
});
