// The Mirror page: look-alike accounts of the user's verified accounts, and what to do about each.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";

import { shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { MirrorCandidate, Provider } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { use_now } from "../../ui/use_now";
import { Badge, Button, EmptyState, InlineError, RelativeTime, Skeleton } from "../../ui";
import { texts } from "./texts";
import { candidate_view, check_result, lead, provider_name, scanned_names, split_candidates } from "./view_model";

type Status = MirrorCandidate["status"];

function CandidateCard({ candidate, providers, now }: { candidate: MirrorCandidate; providers: Provider[] | undefined; now: number }) {
  const client = useQueryClient();
  const view = candidate_view(candidate);
  const update = useMutation({
    mutationFn: (status: Status) =>
      call_route_ui(routes["mirror.candidates.update"], { params: { id: candidate.id }, body: { status } }),
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.mirror }),
  });
  // Reported only once the report page really opened.
  const report = useMutation({
    mutationFn: async () => {
      await shell.openUrl(candidate.reportUrl);
      return call_route_ui(routes["mirror.candidates.update"], {
        params: { id: candidate.id },
        body: { status: "reported" },
      });
    },
    onSuccess: () => void client.invalidateQueries({ queryKey: keys.mirror }),
  });
  const open = useMutation({ mutationFn: () => shell.openUrl(candidate.profileUrl) });
  const failure = update.error ?? report.error ?? open.error;
  return (
    <li className={`lm-mirror__card${view.exposed ? " lm-mirror__card--exposed" : ""}`}>
      <div className="lm-row">
        <h3 className="lm-grow">{texts.handleOn(candidate.handle, provider_name(candidate.provider, providers))}</h3>
        {view.badges.map((badge) => (
          <Badge key={badge.text} tone={badge.tone}>
            {badge.text}
          </Badge>
        ))}
      </div>
      <p className="lm-muted">
        {texts.looksLike(candidate.forAccount.handle)} <RelativeTime time={candidate.detectedAt} now={now} />.
      </p>
      <ul className="lm-list lm-mirror__signals">
        {view.signals.map((signal) => (
          <li key={signal.key}>
            <span>{signal.text}</span>
            <span className="lm-mirror__bar" aria-hidden="true">
              <span style={{ width: signal.width }} />
            </span>
          </li>
        ))}
      </ul>
      <div className="lm-row">
        <Button size="small" loading={open.isPending} onClick={() => open.mutate()}>
          {texts.openProfile}
        </Button>
        {view.canReport && (
          <Button size="small" loading={report.isPending} onClick={() => report.mutate()}>
            {texts.reportIt}
          </Button>
        )}
        {view.canConfirm && (
          <Button
            size="small"
            variant="danger"
            loading={update.isPending && update.variables === "confirmed_by_user"}
            onClick={() => update.mutate("confirmed_by_user")}
          >
            {texts.itsAFake}
          </Button>
        )}
        {view.canDismiss && (
          <button type="button" className="lm-link-button" disabled={update.isPending} onClick={() => update.mutate("dismissed")}>
            {texts.notAProblem}
          </button>
        )}
      </div>
      {failure !== null && <InlineError>{error_text(failure)}</InlineError>}
    </li>
  );
}

export function MirrorPage() {
  const client = useQueryClient();
  const now = use_now(60_000);
  const providers = useQuery({ queryKey: keys.providers, queryFn: () => call_route_ui(routes["accounts.providers"]) });
  const mirror = useQuery({ queryKey: keys.mirror, queryFn: () => call_route_ui(routes["mirror.candidates.list"]) });
  const check = useMutation({
    mutationFn: () => call_route_ui(routes["mirror.check"]),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: keys.mirror });
      void client.invalidateQueries({ queryKey: keys.watchEvents });
    },
  });
  const list = providers.data?.providers;
  const result = check.data === undefined ? null : check_result(check.data, scanned_names(list ?? []));
  const data = mirror.data;
  const { active, dismissed } = split_candidates(data?.candidates ?? []);
  return (
    <div className="lm-page lm-mirror">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{lead(list ?? [])}</p>
        <div className="lm-row">
          <Button variant="primary" loading={check.isPending} onClick={() => check.mutate()}>
            {texts.checkNow}
          </Button>
        </div>
        {result !== null && <p className={`lm-mirror__result lm-mirror__result--${result.tone}`}>{result.text}</p>}
        {check.isError && <InlineError>{error_text(check.error)}</InlineError>}
        {data?.lastCheckedAt != null && (
          <p className="lm-muted">
            {texts.lastChecked} <RelativeTime time={data.lastCheckedAt} now={now} />.
          </p>
        )}
      </header>
      <section className="lm-section" aria-labelledby="lm-mirror-found">
        <h2 id="lm-mirror-found">{texts.lookAlikes}</h2>
        {mirror.isError ? (
          <InlineError>{error_text(mirror.error)}</InlineError>
        ) : data === undefined ? (
          <Skeleton width="100%" height={160} />
        ) : active.length === 0 ? (
          <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} />
        ) : (
          <ul className="lm-list lm-mirror__cards">
            {active.map((c) => (
              <CandidateCard key={c.id} candidate={c} providers={list} now={now} />
            ))}
          </ul>
        )}
      </section>
      {dismissed.length > 0 && (
        <section className="lm-section" aria-labelledby="lm-mirror-dismissed">
          <h2 id="lm-mirror-dismissed">{texts.dismissedHeading}</h2>
          <ul className="lm-list lm-mirror__cards">
            {dismissed.map((c) => (
              <CandidateCard key={c.id} candidate={c} providers={list} now={now} />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
