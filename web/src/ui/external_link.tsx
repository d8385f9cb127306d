import type { ReactNode } from "react";

import { shell } from "../commands";

// A link to a web page. The web view never navigates away from the interface: the click is
// cancelled and the address goes to the system browser, and only web (or, where a page allows
// it, mail) addresses are handed over at all.
export function ExternalLink({
  href,
  mailto = false,
  children,
}: {
  href: string;
  mailto?: boolean;
  children: ReactNode;
}) {
  return (
    <a
      className="lm-link-button"
      href={href}
      onClick={(event) => {
        event.preventDefault();
        void shell.openUrl(href, { mailto }).catch(() => undefined);
      }}
    >
      {children}
    </a>
  );
}
