// The Connections page: browsers, mailboxes and what the mail found.
import { useQuery } from "@tanstack/react-query";

import { error_text } from "../../ui/base/error_text";
import { InlineError, Skeleton } from "../../ui";
import { BrowsersSection } from "./browsers";
import { MailFinder } from "./mail_finder";
import { MailboxesSection } from "./mailboxes";
import { connections_query } from "./queries";
import { texts } from "./texts";

export function ConnectionsPage() {
  const connections = useQuery(connections_query);
  const data = connections.data;
  return (
    <div className="lm-page lm-connections">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      {data === undefined ? (
        connections.isError ? (
          <InlineError>{error_text(connections.error)}</InlineError>
        ) : (
          <Skeleton width="100%" height={160} />
        )
      ) : (
        <>
          <BrowsersSection browsers={data.browsers} />
          <MailboxesSection mailboxes={data.mailboxes} />
          <MailFinder />
        </>
      )}
    </div>
  );
}
