// Post: check a picture before sharing it, choose per marked area whether to blur, cover or keep
// it, and save a clean copy rebuilt from pixels. Nothing leaves this PC.
import { useMutation } from "@tanstack/react-query";
import { useState } from "react";

import { commands, shell } from "../../commands";
import { parse } from "../../contract/zod_mini";
import { platform } from "../../ui/base/platform";
import { Badge, BrandMark, Button, EmptyState, InlineError, type BadgeTone } from "../../ui";
import { CHOICE_LABELS, texts } from "./texts";
import {
  box_name,
  type Choice,
  type Choices,
  choice_of,
  clean_copy_name,
  default_choices,
  type Finding,
  heading,
  next_choice,
  percent,
  picture_in_box,
  post_error_text,
  PostAnalysis,
  redactions,
} from "./view_model";

const TONES: Readonly<Record<Finding["severity"], BadgeTone>> = {
  exposed: "exposed",
  attention: "attention",
  info: "neutral",
};

const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "gif", "bmp"];

interface Picked {
  path: string;
  analysis: PostAnalysis;
}

function Stage({ analysis, choices, onCycle }: { analysis: PostAnalysis; choices: Choices; onCycle: (f: Finding) => void }) {
  return (
    <figure className="lm-post__stage">
      <div className="lm-post__frame" style={{
          aspectRatio: `${analysis.width} / ${analysis.height}`,
          // A tall picture keeps its shape and fits the window's height.
          width: `min(100%, calc(70vh * ${analysis.width / Math.max(1, analysis.height)}))`,
        }}>
        <img src={analysis.preview} alt={texts.previewAlt} />
        {analysis.findings
          .filter((f) => f.region !== null)
          .map((finding) => {
            const region = finding.region!;
            const choice = choice_of(choices, finding);
            const picture = picture_in_box(region);
            return (
              <button
                key={finding.id}
                type="button"
                className={`lm-post__box lm-post__box--${choice} lm-post__box--${finding.severity}`}
                style={{ left: percent(region.x), top: percent(region.y), width: percent(region.w), height: percent(region.h) }}
                aria-label={box_name(finding, choice)}
                title={box_name(finding, choice)}
                onClick={() => onCycle(finding)}
              >
                {/* The picture blurred within the box: drawn by the box itself rather than with a
                    backdrop filter, which a view drawn without compositing leaves out. */}
                {choice === "blur" && picture !== null && (
                  <img className="lm-post__blurred" src={analysis.preview} alt="" aria-hidden="true" style={picture} />
                )}
              </button>
            );
          })}
      </div>
      <figcaption className="lm-muted">{texts.caption(analysis.width, analysis.height, analysis.format)}</figcaption>
    </figure>
  );
}

function Findings({ analysis, choices, onCycle }: { analysis: PostAnalysis; choices: Choices; onCycle: (f: Finding) => void }) {
  const marked = analysis.findings.filter((f) => f.region !== null);
  const metadata = analysis.findings.filter((f) => f.region === null);
  return (
    <div className="lm-stack lm-post__findings">
      <h2>{heading(analysis)}</h2>
      {!analysis.textScanned && <p className="lm-post__note">{platform === "linux" ? texts.noTextLinux : texts.noTextOther}</p>}
      {!analysis.facesScanned && <p className="lm-post__note">{texts.noFaces}</p>}
      {analysis.findings.length > 0 && (
        <ul className="lm-list lm-stack" aria-label={texts.findingsTitle}>
          {marked.map((finding) => {
            const choice: Choice = choice_of(choices, finding);
            return (
              <li key={finding.id}>
                <button type="button" className="lm-post__finding" onClick={() => onCycle(finding)}>
                  <span className="lm-stack lm-grow">
                    <strong>{finding.label}</strong>
                    <span className="lm-muted">{finding.detail}</span>
                  </span>
                  <Badge tone={TONES[finding.severity]}>{CHOICE_LABELS[choice]}</Badge>
                </button>
              </li>
            );
          })}
          {metadata.map((finding) => (
            <li key={finding.id} className="lm-post__finding">
              <span className="lm-stack lm-grow">
                <strong>{finding.label}</strong>
                <span className="lm-muted">{finding.detail}</span>
              </span>
              <Badge tone="verified">{texts.removed}</Badge>
            </li>
          ))}
        </ul>
      )}
      <p className="lm-muted">{texts.rebuilt}</p>
    </div>
  );
}

export function PostPage() {
  const [picked, setPicked] = useState<Picked | null>(null);
  const [choices, setChoices] = useState<Choices>({});
  const [saved, setSaved] = useState<string | null>(null);

  // Whether the chosen picture is being read (after the open dialog has answered).
  const [reading, setReading] = useState(false);

  const choose = useMutation({
    mutationFn: async (): Promise<Picked | null> => {
      const path = await shell.openDialog({ filters: [{ name: texts.imagesFilter, extensions: IMAGE_EXTENSIONS }] });
      if (path === null) return null;
      setReading(true);
      return { path, analysis: parse(PostAnalysis, await commands.postAnalyze(path)) };
    },
    onSettled: () => setReading(false),
    onSuccess: (result) => {
      if (result === null) return;
      setPicked(result);
      setChoices(default_choices(result.analysis.findings));
      setSaved(null);
    },
  });
  const save = useMutation({
    mutationFn: async (): Promise<string | null> => {
      if (picked === null) return null;
      const destination = await shell.saveDialog({
        defaultPath: clean_copy_name(picked.path),
        filters: [
          { name: "JPEG", extensions: ["jpg"] },
          { name: "PNG", extensions: ["png"] },
        ],
      });
      if (destination === null) return null;
      await commands.postExport(picked.path, destination, redactions(picked.analysis.findings, choices));
      return destination;
    },
    onSuccess: (destination) => {
      if (destination !== null) setSaved(destination);
    },
  });
  const cycle = (finding: Finding) =>
    setChoices((current) => ({ ...current, [finding.id]: next_choice(choice_of(current, finding)) }));

  return (
    <div className="lm-page lm-post">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
        <div className="lm-row">
          {/* While the picture is read, the status beside the button shows the one spinner. */}
          <Button variant="primary" loading={choose.isPending} spinner={!reading} onClick={() => choose.mutate()}>
            {picked === null ? texts.choose : texts.chooseAnother}
          </Button>
          {reading && (
            <span className="lm-row lm-muted" role="status">
              <BrandMark size={16} spinning decorative />
              {texts.reading}
            </span>
          )}
        </div>
        {choose.isError && <InlineError>{post_error_text(choose.error)}</InlineError>}
      </header>
      {picked === null ? (
        <EmptyState title={texts.emptyTitle} description={texts.emptyText} />
      ) : (
        <div className="lm-post__layout">
          <Stage analysis={picked.analysis} choices={choices} onCycle={cycle} />
          <div className="lm-stack">
            <Findings analysis={picked.analysis} choices={choices} onCycle={cycle} />
            <div>
              <Button variant="primary" loading={save.isPending} onClick={() => save.mutate()}>
                {texts.save}
              </Button>
            </div>
            {saved !== null && (
              <p className="lm-row" role="status">
                {texts.saved}
                <button type="button" className="lm-link-button" onClick={() => void shell.revealItems([saved]).catch(() => {})}>
                  {texts.showInFolder}
                </button>
              </p>
            )}
            {save.isError && <InlineError>{post_error_text(save.error)}</InlineError>}
          </div>
        </div>
      )}
    </div>
  );
}
