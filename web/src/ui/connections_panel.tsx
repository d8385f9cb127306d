// What feeds Lumarth besides the verified accounts: browsers, mailboxes and what the mail found.
import { useQuery } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { Link, useNavigate } from "react-router";

import { call_route_ui } from "../contract/call";
import type { BrowserConnection, MailboxConnection, MailFinding, Provider } from "../contract/records";
import { routes } from "../contract/routes";
import { error_text } from "../frame/error_text";
import { keys } from "../frame/query_keys";
import "./connections_panel.css";
import { Badge, InlineError, Skeleton } from "./feedback";
import { texts } from "./texts";

export interface ConnectionsSummary {
  readonly browsers: number;
  // Providers that verify in the browser; null while the providers are unknown.
  readonly platforms: number | null;
  readonly mailboxes: number;
  readonly services: number;
  readonly securityEmails: number;
}

export function connections_summary(
  connections: { browsers: readonly BrowserConnection[]; mailboxes: readonly MailboxConnection[] },
  findings: readonly MailFinding[] | undefined,
  providers: readonly Provider[] | undefined,
): ConnectionsSummary {
  const open = (findings ?? []).filter((finding) => finding.status === "open");
  return {
    browsers: connections.browsers.length,
    platforms: providers === undefined ? null : providers.filter((p) => p.verifyWith.includes("browser")).length,
    mailboxes: connections.mailboxes.length,
    services: new Set(open.map((finding) => finding.domain)).size,
    securityEmails: open.filter((finding) => finding.kind === "security_alert").length,
  };
}

function Capabilities({ items, on }: { items: readonly string[]; on: boolean }) {
  return (
    <span className="lm-capabilities">
      {items.map((item) => (
        <span key={item} className="lm-capability" data-ticked={on}>
          <Check className="lm-capability__tick" size={14} aria-hidden="true" />
          {item}
        </span>
      ))}
    </span>
  );
}

export function ConnectionsPanel() {
  const navigate = useNavigate();
  const connections = useQuery({
    queryKey: keys.connections,
    queryFn: () => call_route_ui(routes["connections.list"]),
  });
  const findings = useQuery({
    queryKey: keys.findings,
    queryFn: () => call_route_ui(routes["connections.findings.list"], { query: {} }),
  });
  const providers = useQuery({
    queryKey: keys.providers,
    queryFn: () => call_route_ui(routes["accounts.providers"]),
    staleTime: Infinity,
  });
  let body;
  if (connections.isError) {
    body = <InlineError>{error_text(connections.error)}</InlineError>;
  } else if (connections.data === undefined) {
    body = <Skeleton width="100%" height={180} />;
  } else {
    const summary = connections_summary(connections.data, findings.data?.findings, providers.data?.providers);
    const open = () => void navigate("/connections");
    let security;
    if (summary.securityEmails > 0) security = <Badge tone="exposed">{texts.securityEmails(summary.securityEmails)}</Badge>;
    else security = <span className="lm-muted">{summary.mailboxes === 0 ? texts.connectMailbox : texts.noSecurityEmails}</span>;
    body = (
      <div className="lm-connections__tiles">
        <button type="button" className="lm-connections__tile" onClick={open}>
          <span className="lm-connections__count">{texts.browsers(summary.browsers)}</span>
          <Capabilities items={texts.browserCapabilities(summary.platforms)} on={summary.browsers > 0} />
        </button>
        <button type="button" className="lm-connections__tile" onClick={open}>
          <span className="lm-connections__count">{texts.mailboxes(summary.mailboxes)}</span>
          <Capabilities items={texts.mailboxCapabilities} on={summary.mailboxes > 0} />
        </button>
        <button type="button" className="lm-connections__tile" onClick={open}>
          <span className="lm-connections__count">{texts.services(summary.services)}</span>
          {security}
        </button>
      </div>
    );
  }
  return (
    <section className="lm-section lm-connections" aria-label={texts.connections}>
      <header className="lm-connections__header">
        <h2>{texts.connections}</h2>
        <Link to="/connections">{texts.manage}</Link>
      </header>
      {body}
    </section>
  );
}
