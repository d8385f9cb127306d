// The ledger: a fixed table of everything Lumarth keeps about the user. Nothing is fetched.
import { Link } from "react-router";

import { Badge } from "../../ui";
import { texts } from "./texts";
import { ledger_rows } from "./view_model";

export function LedgerPage() {
  return (
    <div className="lm-page lm-ledger">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      <div className="lm-ledger__frame">
        <table className="lm-ledger__table" aria-label={texts.tableLabel}>
          <thead>
            <tr>
              <th scope="col">{texts.columns.data}</th>
              <th scope="col">{texts.columns.where}</th>
              <th scope="col">{texts.columns.protection}</th>
              <th scope="col">{texts.columns.why}</th>
              <th scope="col">{texts.columns.kept}</th>
            </tr>
          </thead>
          <tbody>
            {ledger_rows().map((row) => (
              <tr key={row.data}>
                <th scope="row">{row.data}</th>
                <td>
                  <Badge tone={row.tone}>{row.where}</Badge>
                </td>
                <td>{row.protection}</td>
                <td>{row.why}</td>
                <td>{row.kept}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <section className="lm-section lm-ledger__note">
        <p>{texts.never}</p>
        <p>
          {texts.exportBefore}
          <Link to="/settings?tab=account">{texts.exportLink}</Link>
          {texts.exportAfter}
        </p>
      </section>
    </div>
  );
}
