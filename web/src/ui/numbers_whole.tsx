// Running text whose numbers stay whole: a run of text that holds a digit ("(0–100,", "+37")
// never breaks inside, however narrow its line, while the words around it wrap as usual. The
// body lets anything break anywhere (styles/base.css), and a range breaks after its dash.
import type { ReactNode } from "react";

export function keep_numbers_whole(text: string): ReactNode[] {
  // Split at the runs without white space that hold a digit: they land at the odd places.
  return text
    .split(/(\S*\d\S*)/)
    .map((part, index) =>
      index % 2 === 1 ? (
        <span key={index} className="lm-nowrap">
          {part}
        </span>
      ) : (
        part
      ),
    )
    .filter((part) => part !== "");
}
