// Running text whose terms stay whole: a number or time ("1:41 PM", "(0–100,"), a command's
// option ("--global"), a web address, host or e-mail address ("gitlab.com/mira-dev") or a word
// that opens with a quote or bracket ('"<your noreply address>"') never breaks inside, while the
// words around it wrap as usual. A line may otherwise break after any
// hyphen in them, and "--" / "global" or "mira-" / "dev" reads as two things, or as a command
// that no longer works when typed as shown. A term longer than its whole line still breaks,
// inside its own box (styles/base.css, .lm-whole), so nothing grows wider than its page; a web
// address then breaks after one of its slashes where it can ("steamcommunity.com/id/" /
// "mkpixel"), before it breaks inside a word.
import { Fragment, type ReactNode } from "react";

// Runs without a place to break between words; the no-break spaces of a time ("1:41 PM") and of
// the interface's own texts stay inside them.
const RUNS = /([^\S\u00a0\u2007\u202f]+)/;

// A run with a digit; an option (one or two hyphens, then a letter); a run with a dot, slash,
// "@" or colon between two letters or digits (a host, a path, an address, user.email); a run that
// opens with a quote or bracket, which would otherwise be left alone at the end of a line (the
// browser may break between '"' and '<').
const TERM = /\d|^--?\p{L}|[\p{L}\p{N}][./@:][\p{L}\p{N}]|^["'<\p{Pi}\p{Ps}]/u;

export function is_term(run: string): boolean {
  return TERM.test(run);
}

// A slash with something other than a slash after it: a place a long web address may break.
const SLASH = /(?<=\/)(?=[^/])/;

function with_breaks_after_slashes(term: string): ReactNode {
  const pieces = term.split(SLASH);
  if (pieces.length === 1) return term;
  return pieces.map((piece, index) => (
    <Fragment key={index}>
      {index > 0 && <wbr />}
      {piece}
    </Fragment>
  ));
}

export function keep_terms_whole(text: string): ReactNode[] {
  return text
    .split(RUNS)
    .map((part, index) =>
      index % 2 === 0 && is_term(part) ? (
        <span key={index} className="lm-whole">
          {with_breaks_after_slashes(part)}
        </span>
      ) : (
        part
      ),
    )
    .filter((part) => part !== "");
}
