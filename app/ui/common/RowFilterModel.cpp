/*
 * Filters the rows of a flat source model and passes its changes on as insertions, removals and
 * moves of the rows that are listed. It works in one of two states: while every row is accepted it
 * keeps only a count and row numbers are the same on both sides; otherwise m_accepted holds the
 * source rows that are listed, in ascending order. Each handler of a source signal serves both
 * states and keeps that list sorted and numbered as the source stands after the change. Removals,
 * moves and layout changes need two steps, so the first leaves its findings in a member for the
 * second. A change of the filter itself goes through invalidateRowsFilter(), which announces only
 * the differences.
 */
#include "RowFilterModel.h"

#include <algorithm>
#include <numeric>

namespace palomet::ui {

RowFilterModel::RowFilterModel(QObject *parent) : QAbstractProxyModel(parent) {}

// The switch is one reset. Findings of a change that the old source had begun are dropped, since
// its second signal will no longer arrive.
void RowFilterModel::setSourceModel(QAbstractItemModel *source)
{
    if (source == sourceModel())
        return;
    beginResetModel();
    // While this is set, invalidateRowsFilter() returns at once: the rows are rebuilt below
    // anyway, and row signals within a reset would confuse the views.
    m_resetting = true;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_move.reset();
    m_removal.reset();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        using M = QAbstractItemModel;
        m_connections = {
            connect(source, &M::rowsAboutToBeInserted, this,
                    &RowFilterModel::sourceRowsAboutToBeInserted),
            connect(source, &M::rowsInserted, this, &RowFilterModel::sourceRowsInserted),
            connect(source, &M::rowsAboutToBeRemoved, this,
                    &RowFilterModel::sourceRowsAboutToBeRemoved),
            connect(source, &M::rowsRemoved, this, &RowFilterModel::sourceRowsRemoved),
            connect(source, &M::rowsAboutToBeMoved, this,
                    &RowFilterModel::sourceRowsAboutToBeMoved),
            connect(source, &M::rowsMoved, this, &RowFilterModel::sourceRowsMoved),
            connect(source, &M::dataChanged, this, &RowFilterModel::sourceDataChanged),
            connect(source, &M::layoutAboutToBeChanged, this,
                    &RowFilterModel::sourceLayoutAboutToBeChanged),
            connect(source, &M::layoutChanged, this, &RowFilterModel::sourceLayoutChanged),
            connect(source, &M::modelAboutToBeReset, this, &RowFilterModel::beginSourceReset),
            connect(source, &M::modelReset, this, &RowFilterModel::endSourceReset),
            // A change of the columns is rare in a list: it starts the rows over.
            connect(source, &M::columnsAboutToBeInserted, this, &RowFilterModel::beginSourceReset),
            connect(source, &M::columnsInserted, this, &RowFilterModel::endSourceReset),
            connect(source, &M::columnsAboutToBeRemoved, this, &RowFilterModel::beginSourceReset),
            connect(source, &M::columnsRemoved, this, &RowFilterModel::endSourceReset),
            connect(source, &M::columnsAboutToBeMoved, this, &RowFilterModel::beginSourceReset),
            connect(source, &M::columnsMoved, this, &RowFilterModel::endSourceReset),
            connect(source, &QObject::destroyed, this,
                    [this] {
                        // Falls back to a count of zero rows without asking the source, which is
                        // being destroyed.
                        beginResetModel();
                        m_accepted.reset();
                        m_mirrored = 0;
                        endResetModel();
                    }),
        };
    }
    rebuild();
    m_resetting = false;
    endResetModel();
}

QModelIndex RowFilterModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex RowFilterModel::parent(const QModelIndex &) const
{
    return {};
}

QModelIndex RowFilterModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int RowFilterModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return mirrors() ? m_mirrored : int(m_accepted->size());
}

int RowFilterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

bool RowFilterModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0;
}

// With a filter, the row is a position in m_accepted and the value there is the source row;
// without one the two are equal.
QModelIndex RowFilterModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.model() != this)
        return {};
    const int row = proxyIndex.row();
    return sourceModel()->index(mirrors() ? row : (*m_accepted)[std::size_t(row)],
                                proxyIndex.column());
}

// With source rows 1, 4 and 6 listed, source row 4 is row 1 here. For source row 5 the search
// stops at position 2, which holds 6, so the row is not listed and the index is invalid.
QModelIndex RowFilterModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel() ||
        sourceIndex.parent().isValid())
        return {};
    const int row = sourceIndex.row();
    if (mirrors())
        return index(row, sourceIndex.column());
    const int position = lowerBound(row);
    if (position < int(m_accepted->size()) && (*m_accepted)[std::size_t(position)] == row)
        return index(position, sourceIndex.column());
    return {};
}

// To be called when the filter's answer may have changed. Rows that stay listed are not announced,
// so their delegates and the selection survive.
void RowFilterModel::invalidateRowsFilter()
{
    if (m_resetting || !sourceModel())
        return;
    if (!acceptsEveryRow()) {
        showRows(acceptedRows());
        return;
    }
    // No filter before and none now: nothing differs.
    if (mirrors())
        return;
    // The filter has been lifted. The full list is shown first, so that the missing rows are
    // announced as insertions; then the list gives way to a plain count. That last step needs no
    // signal, because the rows are the same.
    std::vector<int> every(static_cast<std::size_t>(sourceRowCount()));
    std::iota(every.begin(), every.end(), 0);
    showRows(std::move(every));
    m_mirrored = int(m_accepted->size());
    m_accepted.reset();
}

int RowFilterModel::sourceRowCount() const
{
    return sourceModel() ? sourceModel()->rowCount() : 0;
}

// The position of the first listed row whose source row is not below the given one, or the list's
// size when there is none. It serves as a place to look up, a place to insert, and either end of a
// range. Only for the filtered state, and only right while the list is sorted.
int RowFilterModel::lowerBound(int sourceRow) const
{
    return int(std::lower_bound(m_accepted->begin(), m_accepted->end(), sourceRow) -
               m_accepted->begin());
}

// Asks the filter from the first row to the last, which is what makes the list ascending.
std::vector<int> RowFilterModel::acceptedRows() const
{
    std::vector<int> rows;
    const int count = sourceRowCount();
    for (int row = 0; row < count; ++row) {
        if (filterAcceptsRow(row, QModelIndex()))
            rows.push_back(row);
    }
    return rows;
}

// Chooses the state and fills it without any signal, so callers must have a reset or a layout
// change open around it.
void RowFilterModel::rebuild()
{
    if (acceptsEveryRow()) {
        m_accepted.reset();
        m_mirrored = sourceRowCount();
    } else {
        m_accepted = acceptedRows();
    }
}

// Turns the listed rows into `next` with as few announcements as the runs allow. Both lists must
// be ascending and in the source's current numbering. From 0 2 3 5 to 0 3 4 5 6: source row 2 is
// removed at row 1, then 4 is inserted at row 2 and 6 at row 4.
void RowFilterModel::showRows(std::vector<int> next)
{
    if (mirrors()) {
        // Coming from the state without a filter, the rows shown so far are written out as 0, 1, 2
        // and so on, to have something to compare with.
        m_accepted.emplace(std::size_t(m_mirrored));
        std::iota(m_accepted->begin(), m_accepted->end(), 0);
    }
    std::vector<int> &shown = *m_accepted;
    // Rows that go, from the bottom, a run of neighbours at a time.
    std::vector<bool> keep(shown.size());
    // Both lists ascend, so one walk through them finds the rows to keep.
    for (std::size_t i = 0, j = 0; i < shown.size(); ++i) {
        while (j < next.size() && next[j] < shown[i])
            ++j;
        keep[i] = j < next.size() && next[j] == shown[i];
    }
    // Working upwards leaves the positions of the rows still to be looked at unchanged by each
    // removal.
    for (int end = int(shown.size()) - 1; end >= 0;) {
        if (keep[std::size_t(end)]) {
            --end;
            continue;
        }
        int start = end;
        while (start > 0 && !keep[std::size_t(start - 1)])
            --start;
        beginRemoveRows(QModelIndex(), start, end);
        shown.erase(shown.begin() + start, shown.begin() + end + 1);
        endRemoveRows();
        end = start - 1;
    }
    // What is left is part of `next`: the rows that come, from the top, a run at a time.
    std::size_t i = 0;
    // At the start of each pass the first i rows shown equal the first i of `next`, so i is a
    // valid position in both.
    while (i < next.size()) {
        if (i < shown.size() && shown[i] == next[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (i < shown.size()) {
            // Ends without a bounds check because each row still shown also occurs in `next`,
            // further on; the removals above saw to that.
            while (next[end] != shown[i])
                ++end;
        } else {
            end = next.size();
        }
        beginInsertRows(QModelIndex(), int(i), int(end) - 1);
        shown.insert(shown.begin() + std::ptrdiff_t(i), next.begin() + std::ptrdiff_t(i),
                     next.begin() + std::ptrdiff_t(end));
        endInsertRows();
        i = end;
    }
}

// Only the state without a filter can announce the insertion now: the filter cannot be asked about
// rows that do not exist yet.
void RowFilterModel::sourceRowsAboutToBeInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || !mirrors())
        return;
    beginInsertRows(QModelIndex(), first, last);
}

// With a filter the source's insertion is already complete when it is announced here. If source
// rows 0, 2 and 5 are listed and rows 2 to 3 are new, the list first becomes 0 4 7; if the filter
// accepts row 3, it is then inserted at position 1.
void RowFilterModel::sourceRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    const int added = last - first + 1;
    if (mirrors()) {
        m_mirrored += added;
        endInsertRows();
        return;
    }
    // Whether a new row is listed is known once it holds its data.
    std::vector<int> &shown = *m_accepted;
    const int position = lowerBound(first);
    // Before the filter is asked and before a signal goes out, so that mapToSource() finds the
    // right rows again. Needed even when no new row is listed.
    for (auto it = shown.begin() + position; it != shown.end(); ++it)
        *it += added;
    std::vector<int> listed;
    for (int row = first; row <= last; ++row) {
        if (filterAcceptsRow(row, QModelIndex()))
            listed.push_back(row);
    }
    if (listed.empty())
        return;
    beginInsertRows(QModelIndex(), position, position + int(listed.size()) - 1);
    shown.insert(shown.begin() + position, listed.begin(), listed.end());
    endInsertRows();
}

// Must run before the source drops the rows, while views can still read them. With rows 1 3 4 8
// listed, removing source rows 3 to 5 gives the positions 1 up to, but not including, 3.
void RowFilterModel::sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    m_removal =
        mirrors() ? std::pair(first, last + 1) : std::pair(lowerBound(first), lowerBound(last + 1));
    // An empty range means that none of the removed rows is listed. No removal is announced then,
    // but the pair is still kept for the renumbering that follows.
    if (m_removal->first < m_removal->second)
        beginRemoveRows(QModelIndex(), m_removal->first, m_removal->second - 1);
}

// Drops the positions found before the removal and moves the later rows up: 1 3 4 8 becomes 1 8
// and then 1 5.
void RowFilterModel::sourceRowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || !m_removal)
        return;
    const auto [start, end] = *std::exchange(m_removal, std::nullopt);
    const int removed = last - first + 1;
    if (mirrors()) {
        m_mirrored -= removed;
    } else {
        std::vector<int> &shown = *m_accepted;
        shown.erase(shown.begin() + start, shown.begin() + end);
        for (auto it = shown.begin() + start; it != shown.end(); ++it)
            *it -= removed;
    }
    // The same test as at the start, so that begin and end stay paired.
    if (start < end)
        endRemoveRows();
}

// Works out the move among the listed rows while the old numbers hold. The destination is the row
// before which the block goes, counted before the move, as Qt counts it.
void RowFilterModel::sourceRowsAboutToBeMoved(const QModelIndex &parent, int start, int end,
                                              const QModelIndex &destinationParent, int destination)
{
    if (parent.isValid() || destinationParent.isValid())
        return;
    PendingMove move{start, end, destination, start, end + 1, destination, false};
    if (mirrors()) {
        move.signalled = beginMoveRows(QModelIndex(), start, end, QModelIndex(), destination);
    } else {
        move.proxyStart = lowerBound(start);
        move.proxyEnd = lowerBound(end + 1);
        move.proxyDestination = lowerBound(destination);
        // If the listed rows of the block pass no other listed row, nothing moves in this model.
        // beginMoveRows() refuses such a destination too, and its answer decides whether
        // endMoveRows() may follow.
        const bool staysInPlace =
            move.proxyDestination >= move.proxyStart && move.proxyDestination <= move.proxyEnd;
        if (move.proxyStart < move.proxyEnd && !staysInPlace) {
            move.signalled = beginMoveRows(QModelIndex(), move.proxyStart, move.proxyEnd - 1,
                                           QModelIndex(), move.proxyDestination);
        }
    }
    m_move = move;
}

// Runs for moves that were not announced as well, since the source numbers shift all the same.
// With 1 4 6 listed and source rows 1 to 2 moved before row 6, renumbering gives 4 2 6 and the
// rotation 2 4 6.
void RowFilterModel::sourceRowsMoved(const QModelIndex &parent, int, int,
                                     const QModelIndex &destinationParent, int)
{
    if (parent.isValid() || destinationParent.isValid() || !m_move)
        return;
    const PendingMove move = *std::exchange(m_move, std::nullopt);
    if (!mirrors()) {
        // The moved rows and those they passed get their new source numbers; the moved block of
        // listed rows goes to its new place among them.
        std::vector<int> &shown = *m_accepted;
        const int moved = move.end - move.start + 1;
        // The block shifts by the number of rows it passes, and each passed row shifts the other
        // way by the block's length. Rows outside the stretch keep their numbers.
        const auto renumbered = [&move, moved](int row) {
            if (row >= move.start && row <= move.end) {
                return move.destination > move.end ? row + (move.destination - move.end - 1)
                                                   : row - (move.start - move.destination);
            }
            if (move.destination > move.end && row > move.end && row < move.destination)
                return row - moved;
            if (move.destination < move.start && row >= move.destination && row < move.start)
                return row + moved;
            return row;
        };
        // Only positions between the block and its destination can hold a row whose number
        // changes.
        const int low = std::min(move.proxyStart, move.proxyDestination);
        const int high = std::max(move.proxyEnd, move.proxyDestination);
        for (int i = low; i < high; ++i)
            shown[std::size_t(i)] = renumbered(shown[std::size_t(i)]);
        const auto at = [&shown](int i) { return shown.begin() + i; };
        if (move.proxyDestination < move.proxyStart)
            std::rotate(at(move.proxyDestination), at(move.proxyStart), at(move.proxyEnd));
        else if (move.proxyDestination > move.proxyEnd)
            std::rotate(at(move.proxyStart), at(move.proxyEnd), at(move.proxyDestination));
    }
    if (move.signalled)
        endMoveRows();
}

// Changed data can also change the filter's answer, so a changed row may have to appear or
// disappear, not just be redrawn.
void RowFilterModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                       const QList<int> &roles)
{
    if (!topLeft.isValid() || topLeft.parent().isValid())
        return;
    const int top = topLeft.row();
    const int bottom = bottomRight.row();
    if (mirrors()) {
        Q_EMIT dataChanged(index(top, topLeft.column()), index(bottom, bottomRight.column()),
                           roles);
        return;
    }
    std::vector<int> &shown = *m_accepted;
    // A single row, handled without copying the list: listed before and now it is passed on as
    // changed, otherwise it is removed or inserted, and a row listed neither before nor now is
    // passed over.
    if (top == bottom) {
        const int position = lowerBound(top);
        const bool listed = position < int(shown.size()) && shown[std::size_t(position)] == top;
        const bool accepted = filterAcceptsRow(top, QModelIndex());
        if (listed && accepted) {
            Q_EMIT dataChanged(index(position, topLeft.column()),
                               index(position, bottomRight.column()), roles);
        } else if (listed) {
            beginRemoveRows(QModelIndex(), position, position);
            shown.erase(shown.begin() + position);
            endRemoveRows();
        } else if (accepted) {
            beginInsertRows(QModelIndex(), position, position);
            shown.insert(shown.begin() + position, top);
            endInsertRows();
        }
        return;
    }
    // Many rows (titles drawn again): the changed range is filtered again as a whole.
    std::vector<int> next(shown.begin(), shown.begin() + lowerBound(top));
    for (int row = top; row <= bottom; ++row) {
        if (filterAcceptsRow(row, QModelIndex()))
            next.push_back(row);
    }
    // Rows outside the changed range keep their earlier answer, and the three parts joined are
    // ascending, as showRows() needs.
    next.insert(next.end(), shown.begin() + lowerBound(bottom + 1), shown.end());
    showRows(std::move(next));
    // Searched again because showRows() may have shifted the positions. When no row of the range
    // is listed, last falls below first and no change is announced.
    const int first = lowerBound(top);
    const int last = lowerBound(bottom + 1) - 1;
    if (first <= last) {
        Q_EMIT dataChanged(index(first, topLeft.column()), index(last, bottomRight.column()),
                           roles);
    }
}

// The signal goes out first, so that views can make the persistent indexes they want kept; those
// are collected afterwards, each beside a persistent index of the source that follows its row
// through the reordering.
void RowFilterModel::sourceLayoutAboutToBeChanged()
{
    Q_EMIT layoutAboutToBeChanged();
    m_layoutProxy = persistentIndexList();
    m_layoutSource.clear();
    for (const QModelIndex &proxyIndex : std::as_const(m_layoutProxy))
        m_layoutSource.append(QPersistentModelIndex(mapToSource(proxyIndex)));
}

// The list is rebuilt before the mapping back, which searches it. A persistent index whose row is
// no longer listed becomes invalid.
void RowFilterModel::sourceLayoutChanged()
{
    rebuild();
    QModelIndexList moved;
    for (const QPersistentModelIndex &sourceIndex : std::as_const(m_layoutSource))
        moved.append(mapFromSource(sourceIndex));
    changePersistentIndexList(m_layoutProxy, moved);
    m_layoutProxy.clear();
    m_layoutSource.clear();
    Q_EMIT layoutChanged();
}

// The flag keeps a second "about to" signal within the same reset from opening another one.
void RowFilterModel::beginSourceReset()
{
    if (m_resetting)
        return;
    beginResetModel();
    m_resetting = true;
}

// Does nothing unless a reset is open; the rows are taken anew before the views are let back in.
void RowFilterModel::endSourceReset()
{
    if (!m_resetting)
        return;
    rebuild();
    m_resetting = false;
    endResetModel();
}

} // namespace palomet::ui
