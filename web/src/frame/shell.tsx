import { useRef } from "react";
import { Outlet } from "react-router";

import { Sidebar } from "./sidebar";

export function Shell() {
  const shell = useRef<HTMLDivElement>(null);
  return (
    <div className="lm-shell" ref={shell}>
      <Sidebar shell={shell} />
      <main className="lm-main">
        <Outlet />
      </main>
    </div>
  );
}
