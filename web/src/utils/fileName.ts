// The name a saved attachment takes: the desktop window's save dialog is pre-filled by the back
// end's rule (bare_file_name in desktop/commands/file_saving.h), and a browser download from the
// web page is named by this one, the same rule, tested against the same table of cases. Only
// what follows the last "/" or "\" is kept, control and direction-override characters are
// dropped, each run of white space becomes one space (a row of wide blanks cannot push the real
// extension out of sight), and blanks and dots are trimmed at both ends, as is a leading "~".

// C0 and C1 controls, DEL, and the marks that change the order in which the rest is shown.
const DROPPED = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;
// The Unicode White_Space property, less the controls dropped above.
const BLANKS = /[ \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/gu;

/** The bare file name of a suggested one; empty when nothing is left. */
export function bareFileName(suggested: string): string {
  const last = Math.max(suggested.lastIndexOf('/'), suggested.lastIndexOf('\\'));
  const name = suggested
    .slice(last + 1)
    .replace(DROPPED, '')
    .replace(BLANKS, ' ');
  return name.replace(/^[ .~]+/, '').replace(/[ .]+$/, '');
}
