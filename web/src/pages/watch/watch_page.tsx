// The Watch page: the schedule of the service's re-scans and the feed of what they found.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link } from "react-router";

import { call_route_ui } from "../../contract/call";
import type { WatchEvent, WatchSettings } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { use_now } from "../../ui/use_now";
import { Badge, Button, EmptyState, InlineError, RelativeTime, SegmentedControl, Skeleton, keep_terms_whole } from "../../ui";
import { texts } from "./texts";
import { interval_options, letter_link, schedule, show_mark_all, shown_interval } from "./view_model";

function ScheduleLine({ settings, now }: { settings: WatchSettings; now: number }) {
  const s = schedule(settings);
  return (
    <p className="lm-muted">
      {s.nextRunAt !== null ? (
        <>
          {texts.nextScan} <RelativeTime time={s.nextRunAt} now={now} />.
        </>
      ) : (
        texts.monitoringOff
      )}
      {s.lastRunAt !== null && (
        <>
          {texts.lastScheduled} <RelativeTime time={s.lastRunAt} now={now} />.
        </>
      )}
      {s.limit}
    </p>
  );
}

function MonitoringPanel() {
  const client = useQueryClient();
  const now = use_now(60_000);
  const settings = useQuery({
    queryKey: keys.watchSettings,
    queryFn: () => call_route_ui(routes["watch.settings.get"]),
  });
  const update = useMutation({
    mutationFn: (body: { enabled: boolean } | { intervalHours: number }) =>
      call_route_ui(routes["watch.settings.update"], { body }),
    onSuccess: (reply) => client.setQueryData(keys.watchSettings, reply),
  });
  const run = useMutation({
    mutationFn: () => call_route_ui(routes["watch.run"]),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: keys.scan });
      void client.invalidateQueries({ queryKey: keys.watchEvents });
    },
  });
  const data = settings.data;
  return (
    <section className="lm-section lm-watch__panel" aria-labelledby="lm-watch-monitoring">
      <header className="lm-row">
        <h2 id="lm-watch-monitoring">{texts.monitoring}</h2>
        {data?.boosted === true && <Badge tone="attention">{texts.boosted}</Badge>}
      </header>
      {settings.isError ? (
        <InlineError>{error_text(settings.error)}</InlineError>
      ) : data === undefined ? (
        <Skeleton width="100%" height={96} />
      ) : (
        <div className="lm-stack">
          <div className="lm-row lm-watch__controls">
            <SegmentedControl
              label={texts.monitoring}
              options={[
                { value: "off", label: texts.off },
                { value: "on", label: texts.on },
              ]}
              value={data.enabled ? "on" : "off"}
              onChange={(value) => update.mutate({ enabled: value === "on" })}
            />
            <SegmentedControl
              label={texts.howOften}
              options={interval_options(data)}
              value={String(shown_interval(data))}
              onChange={(value) => update.mutate({ intervalHours: Number(value) })}
            />
            <Button loading={run.isPending} onClick={() => run.mutate()}>
              {texts.scanNow}
            </Button>
          </div>
          <ScheduleLine settings={data} now={now} />
          {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
          {run.isError && <InlineError>{error_text(run.error)}</InlineError>}
        </div>
      )}
    </section>
  );
}

function FeedItem({ event, now }: { event: WatchEvent; now: number }) {
  const letter = letter_link(event);
  return (
    <li className={`lm-watch__event lm-watch__event--${event.severity}${event.read ? "" : " lm-watch__event--unread"}`}>
      <span className="lm-watch__dot" aria-hidden="true" />
      <div className="lm-grow lm-watch__event-body">
        <p className="lm-watch__event-title">
          {!event.read && <span className="lm-visually-hidden">{texts.unread}: </span>}
          {keep_terms_whole(event.title)}
        </p>
        <p className="lm-muted">{keep_terms_whole(event.detail)}</p>
        {letter !== null && event.letter !== null && <Link to={letter}>{texts.askCompany(event.letter.company)}</Link>}
      </div>
      <span className="lm-muted lm-watch__when">
        <RelativeTime time={event.discoveredAt} now={now} />
      </span>
    </li>
  );
}

function WatchFeed() {
  const client = useQueryClient();
  const now = use_now(60_000);
  const events = useQuery({
    queryKey: keys.watchEvents,
    queryFn: () => call_route_ui(routes["watch.events.list"], { query: { limit: "100" } }),
  });
  const read = useMutation({
    mutationFn: () => call_route_ui(routes["watch.events.read"], { body: {} }),
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.watchEvents }),
  });
  const data = events.data;
  return (
    <section className="lm-section lm-watch__panel" aria-labelledby="lm-watch-feed">
      <header className="lm-row">
        <h2 id="lm-watch-feed" className="lm-grow">
          {texts.whatChanged}
        </h2>
        {show_mark_all(data?.unread) && (
          <Button variant="ghost" size="small" loading={read.isPending} onClick={() => read.mutate()}>
            {texts.markAllRead(data!.unread)}
          </Button>
        )}
      </header>
      {read.isError && <InlineError>{error_text(read.error)}</InlineError>}
      {events.isError ? (
        <InlineError>{error_text(events.error)}</InlineError>
      ) : data === undefined ? (
        <Skeleton width="100%" height={240} />
      ) : data.events.length === 0 ? (
        <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} />
      ) : (
        <ul className="lm-list lm-watch__feed">
          {data.events.map((event) => (
            <FeedItem key={event.id} event={event} now={now} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function WatchPage() {
  return (
    <div className="lm-page lm-watch">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      <MonitoringPanel />
      <WatchFeed />
    </div>
  );
}
