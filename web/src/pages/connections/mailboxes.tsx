// The mailboxes section: each mailbox the account has, where it is read, its last check, and the
// way to connect another one.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useSearchParams } from "react-router";

import { commands } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { MailboxConnection } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { use_now } from "../../ui/use_now";
import { Badge, Button, EmptyState, InlineError } from "../../ui";
import type { LocalMailbox } from "./calls";
import { calls } from "./calls";
import { local_mail_query } from "./queries";
import { texts } from "./texts";
import { mailbox_action, mailbox_error, mailbox_line, remove_mailbox, scan_summary } from "./view_model";
import { MailboxWizard } from "./wizard";

type Prefill = { address: string; provider: string | null };

function MailboxRow({
  mailbox,
  local,
  now,
  onWizard,
}: {
  mailbox: MailboxConnection;
  local: LocalMailbox | null;
  now: number;
  onWizard: (prefill: Prefill) => void;
}) {
  const client = useQueryClient();
  const refresh = () => {
    void client.invalidateQueries({ queryKey: keys.connections });
    void client.invalidateQueries({ queryKey: keys.findings });
    void client.invalidateQueries({ queryKey: keys.localMail });
  };
  const scan = useMutation({ mutationFn: () => calls.mailScan(mailbox.id), onSettled: refresh });
  const remove = useMutation({
    mutationFn: () =>
      remove_mailbox(mailbox.id, {
        removeAtService: (id) => call_route_ui(routes["connections.remove"], { params: { id } }),
        forgetHere: (id) => commands.mailForget(id),
      }),
    onSettled: refresh,
  });
  const action = mailbox_action(local);
  const failure = mailbox_error(local, scan.isError ? error_text(scan.error) : null);
  const prefill = { address: mailbox.address, provider: mailbox.provider };
  return (
    <li className="lm-connections-row">
      <div className="lm-grow lm-stack lm-connections-row__body">
        <div>
          <p className="lm-connections-row__title">{mailbox.address}</p>
          <p className="lm-muted">{mailbox_line(mailbox, local, now)}</p>
          {scan.isSuccess && <p className="lm-muted">{scan_summary(scan.data)}</p>}
        </div>
        {failure !== null && <InlineError>{failure}</InlineError>}
        {remove.isError && <InlineError>{error_text(remove.error)}</InlineError>}
      </div>
      <Badge tone="protected">{texts.verified}</Badge>
      {action === "check" ? (
        <Button size="small" loading={scan.isPending} onClick={() => scan.mutate()}>
          {texts.checkNow}
        </Button>
      ) : action === "use" ? (
        <Button size="small" onClick={() => onWizard(prefill)}>
          {texts.useHere}
        </Button>
      ) : (
        <Button variant="primary" size="small" onClick={() => onWizard(prefill)}>
          {texts.reconnect}
        </Button>
      )}
      <Button variant="ghost" size="small" loading={remove.isPending} onClick={() => remove.mutate()}>
        {texts.remove}
      </Button>
    </li>
  );
}

export function MailboxesSection({ mailboxes }: { mailboxes: readonly MailboxConnection[] }) {
  const [query] = useSearchParams();
  const [wizard, setWizard] = useState<{ prefill?: Prefill } | null>(() => (query.get("add") === "mailbox" ? {} : null));
  const local = useQuery(local_mail_query);
  const now = use_now(60_000);
  const localOf = (id: string) => local.data?.mailboxes.find((m) => m.id === id) ?? null;
  return (
    <section className="lm-section" aria-labelledby="lm-mailboxes">
      <header className="lm-row">
        <h2 id="lm-mailboxes" className="lm-grow">
          {texts.mailboxes}
        </h2>
        {wizard === null && (
          <Button variant="primary" onClick={() => setWizard({})}>
            {texts.connectMailbox}
          </Button>
        )}
      </header>
      <p className="lm-muted">{texts.mailboxesText}</p>
      {wizard !== null && <MailboxWizard {...wizard} onClose={() => setWizard(null)} />}
      {mailboxes.length === 0 && wizard === null && (
        <EmptyState title={texts.noMailboxTitle} description={texts.noMailboxText} />
      )}
      {mailboxes.length > 0 && (
        <ul className="lm-list lm-connections-list">
          {mailboxes.map((mailbox) => (
            <MailboxRow
              key={mailbox.id}
              mailbox={mailbox}
              local={localOf(mailbox.id)}
              now={now}
              onWizard={(prefill) => setWizard({ prefill })}
            />
          ))}
        </ul>
      )}
    </section>
  );
}
