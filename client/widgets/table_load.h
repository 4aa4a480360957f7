// load_rows: the one way a page loads the rows of one of its tables from the
// server, so that every table says "加载中…" while its first rows are on
// their way, a slow reply never overwrites a newer one, and a failure tells
// the user in the same box on every page.
#pragma once

#include <QAbstractItemView>
#include <QString>
#include <QWidget>

#include <functional>
#include <type_traits>
#include <utility>

#include "client/net/worker.h"
#include "client/shell/message_box.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

// On the UI thread: takes the load's number (++seq), shows `view`'s
// LoadingNote (loading_note: only while the view shows no rows) and runs
// `work` on the pool (run_in_worker with `page` as the receiver: nothing
// comes back to a page closed meanwhile). `work` must not touch widgets;
// read what it sends before the call. Afterwards, on the UI thread:
//   - when `seq` no longer holds this load's number (a later load took one,
//     or the page bumped it to say the rows on their way no longer count),
//     the reply or error is dropped whole: nothing is applied or shown, and
//     the note is left to the load that now counts;
//   - else on success the note goes and `apply(result)` is called;
//   - else the note goes, a box titled `error_title` shows the error's text
//     over `page` (show_error), and `on_failed(text)` is called when given.
// `seq` is a member of `page` (it is read only while `page` lives) and
// counts this table's loads alone: a table loaded by other requests too
// keeps a number of its own for each. `apply` that throws shows "错误"
// with its text, as run_in_worker does.
//
// load_rows is load_rows_titled with the box titled "错误", what a failed
// load says on almost every page.
template <class Work, class Apply>
void load_rows_titled(const QString& error_title, QWidget* page, QAbstractItemView* view, int& seq, Work work,
                      Apply apply, std::function<void(const QString&)> on_failed = {}) {
  using Result = std::invoke_result_t<Work>;
  static_assert(!std::is_void_v<Result>, "a load returns the rows it read");
  const int mine = ++seq;
  int* current = &seq;
  LoadingNote* note = loading_note(view);
  note->loading();
  run_in_worker(
      page, std::move(work),
      [current, mine, note, apply = std::move(apply)](Result result) mutable {
        if (*current != mine) return;
        note->done();
        apply(std::move(result));
      },
      [page, current, mine, note, error_title, on_failed = std::move(on_failed)](const QString& error) {
        if (*current != mine) return;
        note->done();
        show_error(page, error_title, error);
        if (on_failed) on_failed(error);
      });
}

template <class Work, class Apply>
void load_rows(QWidget* page, QAbstractItemView* view, int& seq, Work work, Apply apply,
               std::function<void(const QString&)> on_failed = {}) {
  load_rows_titled(QStringLiteral("错误"), page, view, seq, std::move(work), std::move(apply),
                   std::move(on_failed));
}

}  // namespace helin::client
