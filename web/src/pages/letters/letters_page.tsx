// Dadu Ruvezu: data-protection letters written for the user, sent from their own mail program or
// the company's web form, and tracked to their deadline with a reminder once it has passed.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useSearchParams } from "react-router";

import { call_route_ui } from "../../contract/call";
import type { Letter } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_code, error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import {
  Badge,
  Button,
  Card,
  EmptyState,
  ExternalLink,
  InlineError,
  SegmentedControl,
  SelectField,
  Skeleton,
  TextAreaField,
  TextField,
} from "../../ui";
import { compose_letter, compose_reminder, type Composed } from "./compose";
import { is_ccpa, LETTER_KINDS, type LetterKind } from "./kinds";
import { send_letter, SendRefused, type SendResult } from "./send";
import type { LetterLanguage } from "./templates";
import { COMPLAINT_LINKS, KIND_LABELS, texts } from "./texts";
import {
  add_identifier,
  can_save,
  identifier_lines,
  letter_body,
  letter_input,
  letter_line,
  letter_status,
  letter_text,
  LIMITS,
  preview_text,
  SEND_STATUS,
  show_ccpa_note,
  start_form,
  suggestions,
  type FormState,
} from "./view_model";

const KIND_OPTIONS = LETTER_KINDS.map((kind) => ({ value: kind, label: KIND_LABELS[kind] }));
const LANGUAGE_OPTIONS: readonly { value: LetterLanguage; label: string }[] = [
  { value: "en", label: texts.english },
  { value: "de", label: texts.german },
];

function send_failure(error: unknown): string {
  if (error instanceof SendRefused) return error.reason === "address" ? texts.badContact : texts.noClipboard;
  return error_text(error);
}

function LetterForm() {
  const client = useQueryClient();
  const [query] = useSearchParams();
  const [form, setForm] = useState<FormState>(() => start_form(query));
  const tree = useQuery({
    queryKey: keys.dataTree,
    queryFn: () => call_route_ui(routes["datatree.list"]),
    retry: false,
  });
  const set = (change: Partial<FormState>) => setForm((current) => ({ ...current, ...change }));
  const save = useMutation({
    mutationFn: () => call_route_ui(routes["letters.create"], { body: letter_body(form) }),
    onSuccess: () => {
      set({ company: "", contact: "", reference: "", leakedTo: "" });
      void client.invalidateQueries({ queryKey: keys.letters });
    },
  });
  const leak = form.kind === "leak_source";
  const offered = suggestions(tree.data?.items, form.identifiersText);
  const limited = identifier_lines(form.identifiersText).limited;
  return (
    <section className="lm-section lm-letters__form" aria-labelledby="lm-letters-new">
      <h2 id="lm-letters-new">{texts.newLetter}</h2>
      <div className="lm-letters__fields">
        <SelectField label={texts.whatYouAsk} value={form.kind} options={KIND_OPTIONS} onChange={(kind: LetterKind) => set({ kind })} />
        <div className="lm-field">
          <span className="lm-letters__label">{texts.language}</span>
          <SegmentedControl label={texts.language} options={LANGUAGE_OPTIONS} value={form.language} onChange={(language) => set({ language })} />
        </div>
        {show_ccpa_note(form) && <p className="lm-muted">{texts.ccpaEnglish}</p>}
        <TextField
          label={texts.company}
          placeholder={texts.companyPlaceholder}
          maxLength={LIMITS.company}
          value={form.company}
          onChange={(e) => set({ company: e.target.value })}
        />
        <TextField
          label={texts.contact}
          placeholder={texts.contactPlaceholder}
          hint={texts.contactHint}
          maxLength={LIMITS.contact}
          value={form.contact}
          onChange={(e) => set({ contact: e.target.value })}
        />
        <TextField
          label={texts.yourName}
          autoComplete="name"
          maxLength={LIMITS.name}
          value={form.name}
          onChange={(e) => set({ name: e.target.value })}
        />
        {leak ? (
          <>
            <TextField
              label={texts.leakedAddress}
              maxLength={LIMITS.reference}
              value={form.reference}
              onChange={(e) => set({ reference: e.target.value })}
            />
            <TextField
              label={texts.leakedTo}
              placeholder={texts.leakedToPlaceholder}
              maxLength={LIMITS.leakedTo}
              value={form.leakedTo}
              onChange={(e) => set({ leakedTo: e.target.value })}
            />
          </>
        ) : (
          <TextField
            label={texts.reference}
            maxLength={LIMITS.reference}
            value={form.reference}
            onChange={(e) => set({ reference: e.target.value })}
          />
        )}
        <TextAreaField
          label={texts.identifiers}
          rows={4}
          value={form.identifiersText}
          hint={limited ? texts.identifiersLimited(LIMITS.identifiers, LIMITS.identifier) : undefined}
          onChange={(e) => set({ identifiersText: e.target.value })}
        />
        {offered.length > 0 && (
          <div className="lm-row lm-letters__suggestions">
            <span className="lm-muted">{texts.fromDataTree}</span>
            {offered.map((value) => (
              <Button
                key={value}
                variant="ghost"
                size="small"
                onClick={() => set({ identifiersText: add_identifier(form.identifiersText, value) })}
              >
                {texts.suggestion(value)}
              </Button>
            ))}
          </div>
        )}
      </div>
      <div className="lm-stack">
        <h3>{texts.preview}</h3>
        <pre className="lm-letters__text" aria-label={texts.preview}>
          {preview_text(form)}
        </pre>
      </div>
      <div className="lm-row">
        <Button variant="primary" disabled={!can_save(form)} loading={save.isPending} onClick={() => save.mutate()}>
          {texts.save}
        </Button>
        <span className="lm-muted">{texts.saveNote}</span>
      </div>
      {save.isError && (
        <InlineError>{error_code(save.error) === "VALIDATION_FAILED" ? texts.saveInvalid : error_text(save.error)}</InlineError>
      )}
    </section>
  );
}

function LetterCard({ letter }: { letter: Letter }) {
  const client = useQueryClient();
  const [shown, setShown] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [sent, setSent] = useState<SendResult | null>(null);
  const status = letter_status(letter);
  const composed = compose_letter(letter_input(letter));
  const invalidate = () => void client.invalidateQueries({ queryKey: keys.letters });
  const update = useMutation({
    mutationFn: (next: "sent" | "answered" | "closed") =>
      call_route_ui(routes["letters.update"], { params: { id: letter.id }, body: { status: next } }),
    onSuccess: invalidate,
  });
  const remove = useMutation({
    mutationFn: () => call_route_ui(routes["letters.delete"], { params: { id: letter.id } }),
    onSuccess: invalidate,
  });
  const send = useMutation({
    mutationFn: (what: Composed) => send_letter(letter.contact, what.subject, what.text),
    onSuccess: (result) => setSent(result),
  });
  const reminder =
    letter.overdue && letter.sentAt !== null && letter.dueAt !== null
      ? compose_reminder({ ...letter_input(letter), sentAt: letter.sentAt, dueAt: letter.dueAt })
      : null;
  const failure = update.error ?? remove.error ?? null;
  return (
    <Card exposed={letter.overdue} data-letter={letter.id}>
      <div className="lm-row">
        <strong className="lm-grow">{letter.company}</strong>
        <span className="lm-muted">{KIND_LABELS[letter.kind]}</span>
        <Badge tone={status.tone}>{status.label}</Badge>
      </div>
      <p className="lm-muted lm-letters__line">{letter_line(letter)}</p>
      {sent !== null && <p role="status">{SEND_STATUS[sent]}</p>}
      {letter.overdue && (
        <p className="lm-letters__overdue">
          {texts.overdueNote}{" "}
          {is_ccpa(letter.kind) ? (
            <ExternalLink href={COMPLAINT_LINKS.ccpa}>{texts.ccpaComplaint}</ExternalLink>
          ) : (
            <ExternalLink href={COMPLAINT_LINKS.gdpr}>{texts.gdprComplaint}</ExternalLink>
          )}
        </p>
      )}
      <div className="lm-row lm-letters__actions">
        {letter.status === "draft" && (
          <>
            <Button variant="primary" size="small" loading={send.isPending} onClick={() => send.mutate(composed)}>
              {texts.sendFromMail}
            </Button>
            <Button size="small" loading={update.isPending} onClick={() => update.mutate("sent")}>
              {texts.markSent}
            </Button>
          </>
        )}
        {letter.status === "sent" && (
          <>
            {reminder !== null && (
              <Button variant="primary" size="small" loading={send.isPending} onClick={() => send.mutate(reminder)}>
                {texts.sendReminder}
              </Button>
            )}
            <Button size="small" loading={update.isPending} onClick={() => update.mutate("answered")}>
              {texts.theyAnswered}
            </Button>
          </>
        )}
        {letter.status === "answered" && (
          <Button size="small" loading={update.isPending} onClick={() => update.mutate("closed")}>
            {texts.close}
          </Button>
        )}
        <button type="button" className="lm-link-button" aria-expanded={shown} onClick={() => setShown((s) => !s)}>
          {shown ? texts.hideLetter : texts.showLetter}
        </button>
        <button type="button" className="lm-link-button" onClick={() => setConfirming(true)}>
          {texts.delete}
        </button>
      </div>
      {confirming && (
        <div className="lm-row lm-letters__confirm" role="group">
          <span className="lm-grow">{texts.deleteQuestion}</span>
          <Button variant="danger" size="small" loading={remove.isPending} onClick={() => remove.mutate()}>
            {texts.delete}
          </Button>
          <Button size="small" onClick={() => setConfirming(false)}>
            {texts.keep}
          </Button>
        </div>
      )}
      {shown && (
        <pre className="lm-letters__text" aria-label={texts.letterText}>
          {letter_text(composed)}
        </pre>
      )}
      {send.isError && <InlineError>{send_failure(send.error)}</InlineError>}
      {failure !== null && <InlineError>{error_text(failure)}</InlineError>}
    </Card>
  );
}

function LetterList() {
  const letters = useQuery({ queryKey: keys.letters, queryFn: () => call_route_ui(routes["letters.list"]) });
  let content;
  if (letters.isError) content = <InlineError>{error_text(letters.error)}</InlineError>;
  else if (letters.data === undefined) content = <Skeleton width="100%" height={120} />;
  else if (letters.data.letters.length === 0)
    content = <EmptyState title={texts.noLetters} description={texts.noLettersDescription} />;
  else
    content = (
      <ul className="lm-list lm-stack">
        {letters.data.letters.map((letter) => (
          <LetterCard key={letter.id} letter={letter} />
        ))}
      </ul>
    );
  return (
    <section className="lm-section" aria-labelledby="lm-letters-yours">
      <h2 id="lm-letters-yours">{texts.yourLetters}</h2>
      {content}
    </section>
  );
}

export function LettersPage() {
  return (
    <div className="lm-page lm-letters">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      <LetterForm />
      <LetterList />
    </div>
  );
}
