// The room that bubbles take at the bottom right of the main page while they show. The main
// page's scroll areas add it below their content (the style variable `--bubble-room`), so that
// their last rows can be scrolled clear of the bubbles instead of staying under them.
//
// In the web shell the stack sits in the page's own corner and sets the room itself. In the
// desktop the bubbles have a window of their own that stays on top of the main one; the bubble
// page tells the main page through a broadcast channel of the pages' shared origin.

const ROOM_VARIABLE = '--bubble-room';
const ROOM_CHANNEL = 'tandrel-bubble-room';

interface RoomMessage {
  room: number;
}

function pixels(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.ceil(value) : 0;
}

/** Sets the room on this page, in CSS pixels; anything but a positive number clears it. */
export function setBubbleRoom(px: number, doc: Document = document): void {
  doc.documentElement.style.setProperty(ROOM_VARIABLE, `${pixels(px)}px`);
}

let sender: BroadcastChannel | null = null;

/** The bubble page: tells the main page how much room its stack takes now (0: none). */
export function announceBubbleRoom(px: number): void {
  if (typeof BroadcastChannel === 'undefined') return;
  sender ??= new BroadcastChannel(ROOM_CHANNEL);
  sender.postMessage({ room: pixels(px) } satisfies RoomMessage);
}

/** The main page: follows what the bubble page announces. Returns the stop. */
export function followBubbleRoom(doc: Document = document): () => void {
  if (typeof BroadcastChannel === 'undefined') return () => {};
  const channel = new BroadcastChannel(ROOM_CHANNEL);
  channel.onmessage = (event: MessageEvent<unknown>) => {
    const data = event.data as Partial<RoomMessage> | null;
    setBubbleRoom(pixels(data?.room), doc);
  };
  return () => {
    channel.close();
    setBubbleRoom(0, doc);
  };
}
