export * from './words';
export {
  buildFeed,
  countNeeds,
  detailsText,
  factsOf,
  noteWords,
  refusalTitle,
  todoFor,
  typeLabel,
  type Feed,
  type FeedOptions,
  type NeedItem,
  type NeedsCount,
  type NoteWords,
  type SeenItem,
  type Subject,
  type WaitingItem,
} from './feed';
export { SyncStatusItem, REDRAW_MS } from './SyncStatusItem';
