// Inbox: a read-only reader of the INBOX of a mailbox connected on this PC, one page of 50 at a
// time, with the message as the program rendered and sanitised it.
import { useInfiniteQuery, useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useId, useMemo, useState } from "react";
import { Link } from "react-router";

import { error_text } from "../../ui/base/error_text";
import { Button, EmptyState, InlineError, Skeleton } from "../../ui";
import { type InboxListItem, inbox_commands, inbox_keys, type MailboxRef } from "./calls";
import { MessageList } from "./message_list";
import { MessageView } from "./message_view";
import { texts } from "./texts";
import { next_before_uid } from "./view_model";

function ReadingPane({ mailboxId, uid }: { mailboxId: string; uid: number | null }) {
  const message = useQuery({
    queryKey: inbox_keys.message(mailboxId, uid ?? -1),
    queryFn: () => inbox_commands.read(mailboxId, uid!),
    enabled: uid !== null,
    // Every opening reads the mail again.
    staleTime: 0,
    gcTime: 0,
    refetchOnMount: "always",
    refetchOnWindowFocus: false,
    retry: false,
  });
  let body;
  if (uid === null) body = <p className="lm-muted">{texts.chooseMail}</p>;
  else if (message.isPending)
    body = (
      <div className="lm-stack">
        <Skeleton width="60%" height={28} />
        <Skeleton width="100%" height={360} />
      </div>
    );
  else if (message.isError)
    body = (
      <div className="lm-stack">
        <InlineError>{error_text(message.error)}</InlineError>
        <div>
          <Button size="small" variant="ghost" onClick={() => void message.refetch()}>
            {texts.tryAgain}
          </Button>
        </div>
      </div>
    );
  else body = <MessageView key={`${mailboxId}:${uid}`} message={message.data} />;
  return (
    <section className="lm-inbox__reading" aria-label={texts.readingPane}>
      {body}
    </section>
  );
}

function MailboxPanes({ mailbox }: { mailbox: MailboxRef }) {
  const [open, setOpen] = useState<number | null>(null);
  const pages = useInfiniteQuery({
    queryKey: inbox_keys.list(mailbox.id),
    queryFn: ({ pageParam }) => inbox_commands.list(mailbox.id, pageParam),
    initialPageParam: null as number | null,
    getNextPageParam: (_last, all) => next_before_uid(all) ?? undefined,
    refetchOnWindowFocus: false,
    retry: false,
  });
  const headId = useId();
  // The same list (and handler) while no page arrives, so the list is not redrawn meanwhile.
  const items: InboxListItem[] = useMemo(() => pages.data?.pages.flatMap((p) => p.messages) ?? [], [pages.data]);
  const openItem = useCallback((item: InboxListItem) => setOpen(item.uid), []);
  const total = pages.data?.pages[0]?.total;
  let list;
  if (pages.isPending) list = <Skeleton width="100%" height={240} />;
  else if (pages.isError && pages.data === undefined)
    list = (
      <div className="lm-stack">
        <InlineError>{error_text(pages.error)}</InlineError>
        <div>
          <Button size="small" variant="ghost" onClick={() => void pages.refetch()}>
            {texts.tryAgain}
          </Button>
        </div>
      </div>
    );
  else if (items.length === 0) list = <p className="lm-muted">{texts.noMail}</p>;
  else
    list = (
      <>
        <MessageList items={items} openUid={open} label={texts.listHead} onOpen={openItem} />
        {pages.hasNextPage && (
          <div>
            <Button size="small" variant="ghost" loading={pages.isFetchingNextPage} onClick={() => void pages.fetchNextPage()}>
              {texts.loadOlder}
            </Button>
          </div>
        )}
        {pages.isFetchNextPageError && <InlineError>{error_text(pages.error)}</InlineError>}
      </>
    );
  return (
    <div className="lm-inbox__panes">
      <section className="lm-inbox__list-pane lm-stack" aria-label={texts.listPane(mailbox.address)}>
        <div className="lm-row">
          <h2 id={headId}>{texts.listHead}</h2>
          {total !== undefined && <span className="lm-muted">{texts.mails(total)}</span>}
        </div>
        {list}
      </section>
      <ReadingPane mailboxId={mailbox.id} uid={open} />
    </div>
  );
}

export function InboxPage() {
  const mailboxes = useQuery({ queryKey: inbox_keys.mailboxes, queryFn: inbox_commands.mailboxes, retry: false });
  const [chosen, setChosen] = useState<string | null>(null);
  const selectId = useId();
  // Leaving the page ends the inbox session in the program.
  useEffect(() => () => void inbox_commands.close(), []);

  const list = mailboxes.data ?? [];
  const shown = list.find((m) => m.id === chosen) ?? list[0];
  let body;
  if (mailboxes.isPending) body = <Skeleton width="100%" height={320} />;
  else if (mailboxes.isError) body = <InlineError>{error_text(mailboxes.error)}</InlineError>;
  else if (shown === undefined)
    body = (
      <EmptyState
        title={texts.emptyTitle}
        description={texts.emptyText}
        action={
          <Link className="lm-button lm-button--primary lm-button--regular" to="/connections">
            {texts.connect}
          </Link>
        }
      />
    );
  else body = <MailboxPanes key={shown.id} mailbox={shown} />;
  return (
    <div className="lm-page lm-inbox">
      <header className="lm-page-header">
        <div className="lm-row">
          <h1 className="lm-grow">{texts.title}</h1>
          {list.length > 0 && (
            <div className="lm-inbox__mailbox">
              <label htmlFor={selectId}>{texts.mailbox}</label>
              <select id={selectId} value={shown?.id ?? ""} onChange={(event) => setChosen(event.target.value)}>
                {list.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.address}
                  </option>
                ))}
              </select>
            </div>
          )}
        </div>
        <p className="lm-muted">{texts.promise}</p>
      </header>
      {body}
    </div>
  );
}
