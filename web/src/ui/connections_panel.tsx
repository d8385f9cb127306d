// What feeds Lumarth besides the verified accounts: browsers, mailboxes and what the mail found.
// The frame's ConnectionsPanel hands it the three reads.
import { Check, Minus } from "lucide-react";
import { Link, useNavigate } from "react-router";

import type { BrowserConnection, MailboxConnection, MailFinding, Provider } from "../contract/records";
import { error_text } from "./base/error_text";
import "./connections_panel.css";
import { Badge, InlineError, Skeleton } from "./feedback";
import type { Read } from "./read";
import { texts } from "./texts";

export interface ConnectionsSummary {
  readonly browsers: number;
  // Providers that verify in the browser; null while the providers are unknown.
  readonly platforms: number | null;
  readonly mailboxes: number;
}

export function connections_summary(
  connections: { browsers: readonly BrowserConnection[]; mailboxes: readonly MailboxConnection[] },
  providers: readonly Provider[] | undefined,
): ConnectionsSummary {
  return {
    browsers: connections.browsers.length,
    platforms: providers === undefined ? null : providers.filter((p) => p.verifyWith.includes("browser")).length,
    mailboxes: connections.mailboxes.length,
  };
}

export interface FindingsSummary {
  // Distinct domains among the open findings.
  readonly services: number;
  readonly securityEmails: number;
}

export function findings_summary(findings: readonly MailFinding[]): FindingsSummary {
  const open = findings.filter((finding) => finding.status === "open");
  return {
    services: new Set(open.map((finding) => finding.domain)).size,
    securityEmails: open.filter((finding) => finding.kind === "security_alert").length,
  };
}

// Ticked or not is said in words too, not only by the tick's colour.
function Capabilities({ items, on }: { items: readonly string[]; on: boolean }) {
  const Mark = on ? Check : Minus;
  return (
    <span className="lm-capabilities">
      {items.map((item) => (
        <span key={item} className="lm-capability" data-ticked={on}>
          <Mark className="lm-capability__tick" size={14} aria-hidden="true" />
          <span>
            {item}
            <span className="lm-visually-hidden">{on ? texts.capabilityOn : texts.capabilityOff}</span>
          </span>
        </span>
      ))}
    </span>
  );
}

// What the mail found. Until the findings have arrived there is no count to give, and a failure
// is said as such: neither may read as "0 services have your address".
function ServicesTile({
  findings,
  mailboxes,
  onOpen,
}: {
  findings: Read<{ findings: readonly MailFinding[] }>;
  mailboxes: number;
  onOpen: () => void;
}) {
  if (findings.data !== undefined) {
    const summary = findings_summary(findings.data.findings);
    return (
      <button type="button" className="lm-connections__tile" onClick={onOpen}>
        <span className="lm-connections__count">{texts.services(summary.services)}</span>
        {summary.securityEmails > 0 ? (
          <Badge tone="exposed">{texts.securityEmails(summary.securityEmails)}</Badge>
        ) : (
          <span className="lm-muted">{mailboxes === 0 ? texts.connectMailbox : texts.noSecurityEmails}</span>
        )}
      </button>
    );
  }
  if (findings.isError) {
    return (
      <button type="button" className="lm-connections__tile" onClick={onOpen}>
        <span className="lm-connections__count">{texts.servicesUnknown}</span>
        <span className="lm-connections__failure">{error_text(findings.error)}</span>
      </button>
    );
  }
  return (
    <button type="button" className="lm-connections__tile" onClick={onOpen} aria-busy="true">
      <span className="lm-skeleton lm-connections__placeholder" aria-hidden="true" />
      <span className="lm-skeleton lm-connections__placeholder lm-connections__placeholder--short" aria-hidden="true" />
      <span className="lm-visually-hidden">{texts.servicesLoading}</span>
    </button>
  );
}

export function ConnectionsPanelView({
  connections,
  findings,
  providers,
}: {
  connections: Read<{ browsers: readonly BrowserConnection[]; mailboxes: readonly MailboxConnection[] }>;
  findings: Read<{ findings: readonly MailFinding[] }>;
  providers: Read<{ providers: readonly Provider[] }>;
}) {
  const navigate = useNavigate();
  let body;
  if (connections.isError) {
    body = <InlineError>{error_text(connections.error)}</InlineError>;
  } else if (connections.data === undefined) {
    body = <Skeleton width="100%" height={180} />;
  } else {
    const summary = connections_summary(connections.data, providers.data?.providers);
    const open = () => void navigate("/connections");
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
        <ServicesTile findings={findings} mailboxes={summary.mailboxes} onOpen={open} />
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
