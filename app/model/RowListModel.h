#pragma once

#include "RowsView.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace palomet {

// A list model over records that changes row by row: replacing the whole list inserts, removes,
// moves and changes only the rows that differ (matched by a key), so a view keeps its delegates,
// its scroll position and its selection through an update. Subclasses give the key, the equality
// and the roles.
//
// A record with an empty key is never matched: it is removed and inserted anew.
//
// A row's record lives in its own allocation and the list holds pointers to them, so moving a row
// from the end of a long list to its top shifts pointers, not records. Rows are found by key
// through a hash of the keys; each row remembers where it stood when it was last placed or found,
// and is looked for outward from there (the rows between a move's two places shift by one, so the
// remembered place is near). When that search has to go far, every row's place is written down
// again, which costs one pass over the list once every many changes.
template <class Record> class RowListModel : public QAbstractListModel
{
public:
    using Rows = RowsView<Record>;

    using QAbstractListModel::QAbstractListModel;
    ~RowListModel() override
    {
        for (Slot *slot : m_rows)
            delete slot;
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    // The rows as they stand, valid until the next change.
    Rows rows() const { return Rows(m_rows); }
    int count() const { return int(m_rows.size()); }
    const Record &at(int row) const { return *m_rows[std::size_t(row)]->record; }
    // The rows' records as they stand, shared: a snapshot that later changes leave alone.
    std::vector<std::shared_ptr<const Record>> sharedRows() const
    {
        std::vector<std::shared_ptr<const Record>> records;
        records.reserve(m_rows.size());
        for (const Slot *slot : m_rows)
            records.push_back(slot->record);
        return records;
    }

    // The first row of the record with this key, -1 when there is none.
    int indexOfKey(const QString &key) const
    {
        if (key.isEmpty())
            return -1;
        const auto [first, last] = m_byKey.equal_range(qHash(key));
        int found = -1;
        for (auto it = first; it != last; ++it) {
            if (keyOf(*it->second->record) != key)
                continue;
            const int row = rowOf(it->second);
            if (found < 0 || row < found)
                found = row;
        }
        return found;
    }

    // Makes the rows equal to `next`, row by row.
    void replaceAll(std::vector<Record> next)
    {
        const int before = count();
        if (m_rows.empty() || next.empty()) {
            // Nothing to keep: one signal instead of thousands.
            if (!m_rows.empty()) {
                beginRemoveRows(QModelIndex(), 0, before - 1);
                eraseRows(0, m_rows.size());
                endRemoveRows();
            }
            if (!next.empty()) {
                beginInsertRows(QModelIndex(), 0, int(next.size()) - 1);
                m_byKey.reserve(next.size());
                insertSlots(0, next.begin(), next.end());
                endInsertRows();
            }
            if (count() != before)
                rowCountChanged();
            return;
        }
        removeRowsMissingFrom(next);
        // The keys of the rows as they stand (kept in step with them), and how many rows of
        // each key lie at or after the position being filled: a new key is known at once, and
        // a run of new rows (an older page above a long list) goes in with one insertion.
        std::vector<QString> keys;
        keys.reserve(next.size());
        QHash<QString, int> ahead;
        ahead.reserve(qsizetype(m_rows.size()));
        for (const auto &slot : m_rows) {
            keys.push_back(keyOf(*slot->record));
            ++ahead[keys.back()];
        }
        const auto isAhead = [&ahead](const QString &key) {
            if (key.isEmpty())
                return false;
            const auto found = ahead.constFind(key);
            return found != ahead.cend() && *found > 0;
        };
        std::size_t i = 0;
        while (i < next.size()) {
            const QString key = keyOf(next[i]);
            if (i < m_rows.size() && !key.isEmpty() && keys[i] == key) {
                --ahead[key];
                setAt(int(i), std::move(next[i]));
                ++i;
                continue;
            }
            if (!isAhead(key)) {
                std::size_t end = i + 1;
                std::vector<QString> runKeys{key};
                while (end < next.size()) {
                    QString runKey = keyOf(next[end]);
                    if (isAhead(runKey))
                        break;
                    runKeys.push_back(std::move(runKey));
                    ++end;
                }
                beginInsertRows(QModelIndex(), int(i), int(end) - 1);
                insertSlots(i, next.begin() + std::ptrdiff_t(i),
                            next.begin() + std::ptrdiff_t(end));
                endInsertRows();
                keys.insert(keys.begin() + std::ptrdiff_t(i), runKeys.begin(), runKeys.end());
                i = end;
                continue;
            }
            std::size_t from = i + 1;
            while (keys[from] != key)
                ++from;
            beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(i));
            shiftRow(from, i);
            std::rotate(keys.begin() + std::ptrdiff_t(i), keys.begin() + std::ptrdiff_t(from),
                        keys.begin() + std::ptrdiff_t(from) + 1);
            endMoveRows();
            --ahead[key];
            setAt(int(i), std::move(next[i]));
            ++i;
        }
        if (m_rows.size() > next.size()) {
            beginRemoveRows(QModelIndex(), int(next.size()), count() - 1);
            eraseRows(next.size(), m_rows.size());
            endRemoveRows();
        }
        // A whole replacement costs a pass over the list anyway.
        notePlaces();
        if (count() != before)
            rowCountChanged();
    }

    // Puts `record` at `row` (moving its earlier copy there, or inserting it).
    void placeAt(int row, Record record)
    {
        const int before = count();
        row = std::clamp(row, 0, before);
        const QString key = keyOf(record);
        const int from = indexOfKey(key);
        if (from < 0) {
            insertAt(row, std::move(record));
            return;
        }
        moveRowTo(from, std::min(row, before - 1), std::move(record));
    }

    // Inserts `record` as row `row` (clamped to the list).
    void insertAt(int row, Record record)
    {
        row = std::clamp(row, 0, count());
        beginInsertRows(QModelIndex(), row, row);
        insertSlots(std::size_t(row), &record, &record + 1);
        endInsertRows();
        rowCountChanged();
    }

    // Moves row `from` to `to` (both counted in the list as it is) and replaces its record: the
    // row keeps its identity for the view even when the record's key changed.
    void moveRowTo(int from, int to, Record record)
    {
        Q_ASSERT(from >= 0 && from < count() && to >= 0 && to < count());
        if (from != to) {
            // beginMoveRows counts the destination before the removal of the moved row.
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
            shiftRow(std::size_t(from), std::size_t(to));
            endMoveRows();
        }
        setAt(to, std::move(record));
    }

    void removeAt(int row)
    {
        if (row < 0 || row >= count())
            return;
        beginRemoveRows(QModelIndex(), row, row);
        eraseRows(std::size_t(row), std::size_t(row) + 1);
        endRemoveRows();
        rowCountChanged();
    }

    void clear() { replaceAll({}); }

    // Replaces the record at `row` (whatever its key), signalling a change when it differs.
    void setAt(int row, Record record)
    {
        Slot &slot = *m_rows[std::size_t(row)];
        if (sameContent(*slot.record, record))
            return;
        const QString key = keyOf(record);
        const bool keyed = !key.isEmpty();
        const std::size_t hash = keyed ? qHash(key) : 0;
        recordLeaving(slot);
        if (keyed != slot.keyed || hash != slot.keyHash) {
            removeKey(slot);
            slot.record = std::make_shared<const Record>(std::move(record));
            addKey(slot, keyed, hash);
        } else {
            slot.record = std::make_shared<const Record>(std::move(record));
        }
        recordEntered(slot);
        slot.lastRow = std::size_t(row);
        const QModelIndex changed = this->index(row);
        Q_EMIT dataChanged(changed, changed);
    }

protected:
    using Slot = RowSlot<Record>;

    virtual QString keyOf(const Record &record) const = 0;
    virtual bool sameContent(const Record &a, const Record &b) const = 0;
    // Called whenever the number of rows changed (the subclass emits its NOTIFY signal).
    virtual void rowCountChanged() = 0;
    // A record came into the list (a new row, or a row's new record), or is about to leave it;
    // for indexes of a subclass. The slot's record is the one coming or leaving.
    virtual void recordEntered(const Slot &) {}
    virtual void recordLeaving(const Slot &) {}
    // Every record left at once.
    virtual void recordsCleared() {}

    // The row of a slot that is in the list.
    int rowOfSlot(const Slot *slot) const { return rowOf(slot); }

private:
    // Puts the records [first, last) in rows of their own at `row`, entered into the key hash.
    template <class Iterator> void insertSlots(std::size_t row, Iterator first, Iterator last)
    {
        const std::size_t added = std::size_t(std::distance(first, last));
        std::vector<std::unique_ptr<Slot>> made;
        made.reserve(added);
        for (Iterator it = first; it != last; ++it)
            made.push_back(
                std::make_unique<Slot>(Slot{std::make_shared<const Record>(std::move(*it))}));
        m_rows.reserve(m_rows.size() + added);
        // With the room reserved, nothing below throws before the rows own their slots.
        m_rows.insert(m_rows.begin() + std::ptrdiff_t(row), added, nullptr);
        for (std::size_t i = 0; i < added; ++i) {
            Slot *slot = made[i].release();
            m_rows[row + i] = slot;
            slot->lastRow = row + i;
        }
        for (std::size_t i = row; i < row + added; ++i) {
            Slot &slot = *m_rows[i];
            const QString key = keyOf(*slot.record);
            addKey(slot, !key.isEmpty(), key.isEmpty() ? 0 : qHash(key));
            recordEntered(slot);
        }
    }

    void addKey(Slot &slot, bool keyed, std::size_t hash)
    {
        slot.keyed = keyed;
        slot.keyHash = hash;
        if (keyed)
            m_byKey.emplace(hash, &slot);
    }

    void removeKey(Slot &slot)
    {
        if (!slot.keyed)
            return;
        const auto [first, last] = m_byKey.equal_range(slot.keyHash);
        for (auto it = first; it != last; ++it) {
            if (it->second == &slot) {
                m_byKey.erase(it);
                break;
            }
        }
        slot.keyed = false;
    }

    void eraseRows(std::size_t begin, std::size_t end)
    {
        if (begin == 0 && end == m_rows.size()) {
            m_byKey.clear();
            recordsCleared();
        } else {
            for (std::size_t i = begin; i < end; ++i) {
                recordLeaving(*m_rows[i]);
                removeKey(*m_rows[i]);
            }
        }
        for (std::size_t i = begin; i < end; ++i)
            delete m_rows[i];
        m_rows.erase(m_rows.begin() + std::ptrdiff_t(begin), m_rows.begin() + std::ptrdiff_t(end));
    }

    // The row of a slot that is in the list, searched outward from where it last stood.
    int rowOf(const Slot *slot) const
    {
        const std::size_t size = m_rows.size();
        const std::size_t near = std::min(slot->lastRow, size - 1);
        for (std::size_t distance = 0; distance < size; ++distance) {
            const bool below = near + distance < size;
            const bool above = distance <= near;
            std::size_t row = size;
            if (below && m_rows[near + distance] == slot)
                row = near + distance;
            else if (above && m_rows[near - distance] == slot)
                row = near - distance;
            else if (!below && !above)
                break;
            if (row == size)
                continue;
            if (distance > std::max<std::size_t>(64, size / 64))
                notePlaces();
            slot->lastRow = row;
            return int(row);
        }
        Q_ASSERT_X(false, "RowListModel", "an indexed row is not in the list");
        return -1;
    }

    // Writes down where every row stands.
    void notePlaces() const
    {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_rows[i]->lastRow = i;
    }

    // Moves row `from` to `to`; only the pointers between the two shift.
    void shiftRow(std::size_t from, std::size_t to)
    {
        const auto at = [this](std::size_t i) { return m_rows.begin() + std::ptrdiff_t(i); };
        if (from > to)
            std::rotate(at(to), at(from), at(from) + 1);
        else
            std::rotate(at(from), at(from) + 1, at(to) + 1);
        m_rows[to]->lastRow = to;
    }

    void removeRowsMissingFrom(const std::vector<Record> &next)
    {
        QHash<QString, int> wanted;
        wanted.reserve(qsizetype(next.size()));
        for (const Record &record : next) {
            const QString key = keyOf(record);
            if (!key.isEmpty())
                ++wanted[key];
        }
        // A key kept once is kept for its first row only: duplicates go.
        std::vector<bool> keep(m_rows.size(), false);
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            const QString key = keyOf(*m_rows[i]->record);
            auto found = wanted.find(key);
            if (!key.isEmpty() && found != wanted.end() && found.value() > 0) {
                keep[i] = true;
                --found.value();
            }
        }
        for (int end = count() - 1; end >= 0;) {
            if (keep[std::size_t(end)]) {
                --end;
                continue;
            }
            int start = end;
            while (start > 0 && !keep[std::size_t(start - 1)])
                --start;
            beginRemoveRows(QModelIndex(), start, end);
            eraseRows(std::size_t(start), std::size_t(end) + 1);
            endRemoveRows();
            end = start - 1;
        }
    }

    // Owned: each row's slot is deleted with its row.
    std::vector<Slot *> m_rows;
    // The rows with a key, by the qHash of the key.
    std::unordered_multimap<std::size_t, Slot *> m_byKey;
};

} // namespace palomet
