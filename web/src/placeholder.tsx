import { useEffect, useState } from "react";

import { type AppInfo, commands, to_command_error } from "./ipc";

type Load = { state: "pending" } | { state: "ready"; info: AppInfo } | { state: "failed"; code: string };

// The program shows the window only after app_ready; StrictMode mounts effects twice in
// development, and a second call would be harmless but noisy in the log.
let readySent = false;

export function Placeholder() {
  const [load, setLoad] = useState<Load>({ state: "pending" });

  useEffect(() => {
    let live = true;
    const ready = readySent ? Promise.resolve() : commands.appReady();
    readySent = true;
    ready
      .then(() => commands.appInfo())
      .then(
        (info) => live && setLoad({ state: "ready", info }),
        (error: unknown) => live && setLoad({ state: "failed", code: to_command_error(error).code }),
      );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="placeholder" aria-busy={load.state === "pending"}>
      <h1>Lumarth</h1>
      {load.state === "pending" && <p>Starting…</p>}
      {load.state === "failed" && <p role="alert">The program did not answer ({load.code}).</p>}
      {load.state === "ready" && (
        <dl>
          <dt>os</dt>
          <dd>{load.info.os}</dd>
          <dt>package</dt>
          <dd>{load.info.package}</dd>
          <dt>tray</dt>
          <dd>{String(load.info.tray)}</dd>
          <dt>version</dt>
          <dd>{load.info.version}</dd>
        </dl>
      )}
    </main>
  );
}
