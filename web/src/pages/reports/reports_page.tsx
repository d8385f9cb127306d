// The monthly privacy report: a chosen month next to the month before, printable. The month field
// and the print button stay off paper; the header and every section print whole.
import { useQuery } from "@tanstack/react-query";
import { Printer } from "lucide-react";
import { useId, useState } from "react";

import { call_route_ui } from "../../contract/call";
import type { MonthlyReport } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { format_date_time } from "../../ui/base/format";
import { keys } from "../../frame/query_keys";
import { Button, InlineError, Skeleton, keep_numbers_whole } from "../../ui";
import { texts } from "./texts";
import { compared_rows, month_field, month_title, report_month, score_line } from "./view_model";

function ScoreSection({ report }: { report: MonthlyReport }) {
  const line = score_line(report);
  const held = report.protectedNow;
  const figures: [string, number][] = [
    [texts.canaryAddresses, held.canaryAddresses],
    [texts.tripwires, held.tripwires],
    [texts.dataItems, held.dataItems],
    [texts.verifiedAccounts, held.verifiedAccounts],
  ];
  return (
    <section className="lm-section lm-report__panel lm-report__score" aria-labelledby="lm-report-score">
      <h2 id="lm-report-score">{texts.yourScore}</h2>
      <div className="lm-report__score-row">
        <p className="lm-report__score-figure">
          <span className="lm-engraved">{line.score}</span>
        </p>
        <p className="lm-report__score-caption">
          {keep_numbers_whole(texts.scoreCaption)}
          {line.change !== null && (
            <>
              {" · "}
              <span className={line.change.better ? "lm-report--better" : "lm-report--worse"}>{line.change.text}</span>
            </>
          )}
        </p>
      </div>
      <h3 className="lm-report__subheading">{texts.protectedNow}</h3>
      <dl className="lm-report__figures">
        {figures.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd className="lm-engraved">{value}</dd>
          </div>
        ))}
        <div>
          <dt>{texts.lettersOpen}</dt>
          <dd>
            <span className="lm-engraved">{held.lettersOpen}</span>
            {held.lettersOverdue > 0 && (
              <span className="lm-report--worse">{texts.lettersOverdue(held.lettersOverdue)}</span>
            )}
          </dd>
        </div>
      </dl>
    </section>
  );
}

function MonthSection({ report }: { report: MonthlyReport }) {
  return (
    <section className="lm-section lm-report__panel" aria-labelledby="lm-report-month">
      <h2 id="lm-report-month">{texts.thisMonth}</h2>
      <ul className="lm-list lm-report__counts">
        {compared_rows(report).map((row) => (
          <li key={row.key}>
            <span className="lm-report__count lm-engraved">{row.value}</span>
            <span className="lm-report__count-label">{row.label}</span>
            <span className={row.comparison.tone === null ? "lm-muted" : `lm-report--${row.comparison.tone}`}>
              {row.comparison.text}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Report({ report }: { report: MonthlyReport }) {
  return (
    <>
      <div className="lm-report__grid">
        <ScoreSection report={report} />
        <MonthSection report={report} />
      </div>
      {report.breaches.length > 0 && (
        <section className="lm-section lm-report__panel" aria-labelledby="lm-report-breaches">
          <h2 id="lm-report-breaches">{texts.newBreaches}</h2>
          <ul className="lm-list lm-report__breaches">
            {report.breaches.map((breach) => (
              <li key={`${breach.domain}|${breach.title}`}>
                <p className="lm-report__breach-title">
                  {breach.title} <span className="lm-muted">{breach.domain}</span>
                </p>
                <p className="lm-muted">{texts.leaked(breach.dataClasses.join(", "))}</p>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className="lm-section lm-report__panel" aria-labelledby="lm-report-next">
        <h2 id="lm-report-next">{texts.next}</h2>
        {report.recommendations.length === 0 ? (
          <p className="lm-muted">{texts.nothingToDo}</p>
        ) : (
          <ol className="lm-report__next">
            {report.recommendations.map((text) => (
              <li key={text}>{text}</li>
            ))}
          </ol>
        )}
      </section>
      <footer className="lm-report__footer">{texts.footer(format_date_time(report.generatedAt))}</footer>
    </>
  );
}

export function ReportsPage() {
  const [current] = useState(() => report_month(Date.now()));
  const [month, setMonth] = useState(current);
  const [typed, setTyped] = useState(current);
  const fieldId = useId();
  const report = useQuery({
    queryKey: [...keys.reports, month],
    queryFn: () => call_route_ui(routes["reports.monthly"], { query: { month } }),
  });

  let content;
  if (report.isError) content = <InlineError>{error_text(report.error)}</InlineError>;
  else if (report.data === undefined) content = <Skeleton width="100%" height={200} />;
  else content = <Report report={report.data} />;

  return (
    <div className="lm-page lm-report">
      <header className="lm-page-header">
        <h1>{texts.title(month_title(month))}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      <div className="lm-row lm-report__controls" data-print-hide="">
        <label htmlFor={fieldId}>{texts.month}</label>
        <input
          id={fieldId}
          className="lm-report__month"
          type="month"
          max={current}
          value={typed}
          onChange={(event) => {
            const { field, month } = month_field(event.target.value, current);
            setTyped(field);
            if (month !== null) setMonth(month);
          }}
        />
        <Button disabled={report.data === undefined} onClick={() => window.print()}>
          <Printer size={16} aria-hidden="true" />
          {texts.print}
        </Button>
      </div>
      {content}
    </div>
  );
}
