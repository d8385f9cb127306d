// Until the connections page is part of this build, "/connections" is its pending page, and
// "/connections?add=mailbox" opens the wizard there, so the hub's mail buttons lead somewhere.
// The connections page replaces this file.
import { useNavigate, useSearchParams } from "react-router";

import { PendingPage } from "../../pending_page";
import { MailboxWizard } from "./index";

export function ConnectionsStandIn() {
  const [query] = useSearchParams();
  const navigate = useNavigate();
  if (query.get("add") !== "mailbox") return <PendingPage title="Connections" />;
  return (
    <div className="lm-page">
      <header className="lm-page-header">
        <h1>Connections</h1>
      </header>
      <MailboxWizard onClose={() => void navigate("/connections")} />
    </div>
  );
}
