// Vori Vuruv: breaches at the services the user uses, breach notices in their mail, leaked Zedove
// addresses, and the password check on this computer.
import { useQuery } from "@tanstack/react-query";
import { Link } from "react-router";

import { shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { LeakRadarView } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { format_date } from "../../ui/base/format";
import { keys } from "../../frame/query_keys";
import { Badge, Card, EmptyState, ExternalLink, Figures, InlineError, Skeleton } from "../../ui";
import { PasswordCheck } from "./password_check";
import { RISK, SEVERITY, SITES, texts } from "./texts";
import { breach_line, breaches_state, canary_sentence, catalog_line, figures, format_count, letter_link } from "./view_model";

function Breaches({ view }: { view: LeakRadarView }) {
  const state = breaches_state(view);
  return (
    <section className="lm-section lm-radar__panel" aria-labelledby="lm-radar-breaches">
      <h2 id="lm-radar-breaches">{texts.breachesHeading}</h2>
      {state === "unknown_services" && <EmptyState title={texts.unknownServices} description={texts.unknownServicesDescription} />}
      {state === "no_breach" && <EmptyState title={texts.noBreach} description={texts.noBreachDescription(view.servicesChecked)} />}
      {state === "list" && (
        <ul className="lm-list lm-stack lm-radar__breaches">
          {view.breaches.map((breach) => (
            <Card key={breach.name}>
              <div className="lm-row">
                <strong>{breach.title}</strong>
                <code className="lm-radar__domain">{breach.domain}</code>
                <Badge tone={SEVERITY[breach.severity].tone}>{SEVERITY[breach.severity].label}</Badge>
                {!breach.verified && <Badge>{texts.unverified}</Badge>}
              </div>
              <p className="lm-muted lm-radar__facts">{breach_line(breach)}</p>
              {breach.dataClasses.length > 0 && (
                <div className="lm-row lm-radar__classes" aria-label={texts.whatLeaked}>
                  <span className="lm-muted">{texts.whatLeaked}</span>
                  {breach.dataClasses.map((name) => (
                    <span key={name} className="lm-radar__chip">
                      {name}
                    </span>
                  ))}
                </div>
              )}
              {breach.actions.length > 0 && (
                <ol className="lm-radar__actions">
                  {breach.actions.map((action) => (
                    <li key={action}>{action}</li>
                  ))}
                </ol>
              )}
              <div>
                <Link className="lm-button lm-button--ghost lm-button--small" to={letter_link(breach.title)}>
                  {texts.writeLetter}
                </Link>
              </div>
            </Card>
          ))}
        </ul>
      )}
      <div>
        <Link className="lm-button lm-button--ghost lm-button--small" to="/data-tree">
          {texts.addServices}
        </Link>
      </div>
    </section>
  );
}

function Notices({ view }: { view: LeakRadarView }) {
  if (view.notices.length === 0) return null;
  return (
    <section className="lm-section lm-radar__panel" aria-labelledby="lm-radar-notices">
      <h2 id="lm-radar-notices">{texts.noticesHeading}</h2>
      <p className="lm-muted">{texts.noticesLead}</p>
      <ul className="lm-list lm-stack lm-radar__notices">
        {view.notices.map((notice) => (
          <li key={notice.domain} className="lm-row">
            <code className="lm-radar__domain lm-grow">{notice.domain}</code>
            <Badge tone="attention">{texts.mails(notice.count)}</Badge>
            <span className="lm-muted">{texts.lastOn(format_date(notice.lastSeenAt))}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function RadarPage() {
  const radar = useQuery({ queryKey: keys.leakRadar, queryFn: () => call_route_ui(routes["radar.view"]) });
  const view = radar.data;
  return (
    <div className="lm-page lm-radar">
      <header className="lm-page-header">
        <div className="lm-row">
          <h1 className="lm-grow">{texts.title}</h1>
          {view !== undefined && <Badge tone={RISK[view.risk].tone}>{texts.risk(RISK[view.risk].label)}</Badge>}
        </div>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      {radar.isError ? (
        <InlineError>{error_text(radar.error)}</InlineError>
      ) : view === undefined ? (
        <Skeleton width="100%" height={160} />
      ) : (
        <>
          <Figures
            figures={figures(view).map((figure) => ({
              value: format_count(figure.value),
              label: figure.label,
              tone: figure.exposed ? "exposed" : undefined,
            }))}
          />
          <Breaches view={view} />
          <Notices view={view} />
          {view.canaryLeaks > 0 && (
            <section className="lm-section lm-radar__panel lm-row">
              <p className="lm-grow">{canary_sentence(view.canaryLeaks)}</p>
              <Link to="/canary">{texts.openCanary}</Link>
            </section>
          )}
        </>
      )}
      <PasswordCheck />
      <section className="lm-section lm-radar__panel" aria-labelledby="lm-radar-email">
        <h2 id="lm-radar-email">{texts.emailHeading}</h2>
        <p className="lm-muted">{texts.emailLead}</p>
        <div className="lm-row">
          <SiteButton href={SITES.hibp}>{texts.hibp}</SiteButton>
          <SiteButton href={SITES.monitor}>{texts.monitor}</SiteButton>
        </div>
      </section>
      <p className="lm-muted lm-radar__source">
        {texts.sourceLead} <ExternalLink href={SITES.source}>{texts.sourceName}</ExternalLink> {texts.licence}{" "}
        {view === undefined ? texts.notLoaded : catalog_line(view)}
        {texts.passwordSource}
      </p>
    </div>
  );
}

function SiteButton({ href, children }: { href: string; children: string }) {
  return (
    <a
      className="lm-button lm-button--secondary lm-button--small"
      href={href}
      onClick={(event) => {
        event.preventDefault();
        void shell.openUrl(href).catch(() => undefined);
      }}
    >
      {children}
    </a>
  );
}
