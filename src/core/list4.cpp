// Intrusive circular doubly-linked lists. Every listed record begins with a LINK4, so a
// pointer to the record is a pointer to its link. The first link is the next of last.
#include "core/export.h"

namespace {

// The cast works only while LINK4 stays the first member of a record; it also drops const, so the
// read-only walkers can share it.
LINK4 *l4link(const void *p) { return static_cast<LINK4 *>(const_cast<void *>(p)); }

// Makes link the only link of an empty list.
void *l4add_only(LIST4 *list, LINK4 *link) {
  // Linking the record to itself lets later inserts and removals follow next and prev without null
  // checks.
  link->next = link->prev = link;
  list->last = link;
  list->count = 1;
  return link;
}

}  // namespace

extern "C" void *l4add_after(LIST4 *list, void *anchor_p, void *link_p) {
  LINK4 *link = l4link(link_p);
  // An empty list ignores the anchor, which is why l4add may pass a null last.
  if (!list->last) return l4add_only(list, link);
  LINK4 *anchor = l4link(anchor_p);
  link->prev = anchor;
  link->next = anchor->next;
  anchor->next->prev = link;
  anchor->next = link;
  if (anchor == list->last) list->last = link;
  list->count++;
  return link;
}
V4ALIAS(l4add_after, L4ADD_AFTER)

extern "C" void *l4add_before(LIST4 *list, void *anchor_p, void *link_p) {
  // last stays put even when the anchor is the first link: with A, B and last B, adding X before A
  // makes B's next X, so X becomes first.
  LINK4 *link = l4link(link_p);
  if (!list->last) return l4add_only(list, link);
  LINK4 *anchor = l4link(anchor_p);
  link->next = anchor;
  link->prev = anchor->prev;
  anchor->prev->next = link;
  anchor->prev = link;
  list->count++;
  return link;
}
V4ALIAS(l4add_before, L4ADD_BEFORE)

extern "C" void *l4add(LIST4 *list, void *link) { return l4add_after(list, list->last, link); }
V4ALIAS(l4add, L4ADD)

extern "C" void *l4first(const LIST4 *list) { return list->last ? list->last->next : nullptr; }
V4ALIAS(l4first, L4FIRST)

extern "C" void *l4last(const LIST4 *list) { return list->last; }
V4ALIAS(l4last, L4LAST)

extern "C" void *l4next(const LIST4 *list, const void *link) {
  if (link == list->last) return nullptr;  // also an empty list
  if (!link) return list->last->next;
  return l4link(link)->next;
}
V4ALIAS(l4next, L4NEXT)

extern "C" void *l4prev(const LIST4 *list, const void *link) {
  // A null link starts the backward walk, and an empty list gives null at once.
  if (!link) return list->last;
  if (link == l4first(list)) return nullptr;
  return l4link(link)->prev;
}
V4ALIAS(l4prev, L4PREV)

extern "C" void l4remove(LIST4 *list, void *link_p) {
  LINK4 *link = l4link(link_p);
  if (!link) return;
  // The selection falls back to the previous link, wrapping from first to last, and becomes null
  // when the only link goes.
  if (list->selected == link) list->selected = link->prev == link ? nullptr : link->prev;
  link->prev->next = link->next;
  link->next->prev = link->prev;
  // The removed link keeps its own pointers, so its prev is still usable here. Membership is not
  // checked: link must be in this list.
  if (list->last == link) list->last = link->prev == link ? nullptr : link->prev;
  list->count--;
}
V4ALIAS(l4remove, L4REMOVE)

extern "C" void *l4pop(LIST4 *list) {
  // On an empty list this is null, which l4remove ignores, so callers can pop until null.
  LINK4 *link = list->last;
  l4remove(list, link);
  return link;
}
V4ALIAS(l4pop, L4POP)

extern "C" int16_t l4seek(const LIST4 *list, const void *link) {
  for (void *p = l4next(list, nullptr); p; p = l4next(list, p))
    if (p == link) return 1;
  return 0;
}
V4ALIAS(l4seek, L4SEEK)
