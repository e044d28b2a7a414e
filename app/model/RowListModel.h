#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace palomet {

// A list model over a vector of records that changes row by row: replacing the whole list
// inserts, removes, moves and changes only the rows that differ (matched by a key), so a view
// keeps its delegates, its scroll position and its selection through an update. Subclasses give
// the key, the equality and the roles.
//
// A record with an empty key is never matched: it is removed and inserted anew.
//
// Beside the rows the model keeps a hash of each row's key, so that finding a row by its key
// compares machine words rather than building a key from every record; a row moved by one
// place shifts only the rows between its old and new place.
template <class Record> class RowListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    const std::vector<Record> &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    const Record &at(int row) const { return m_rows[std::size_t(row)]; }

    // The row of the record with this key, -1 when there is none.
    int indexOfKey(const QString &key) const
    {
        if (key.isEmpty())
            return -1;
        const std::size_t hash = qHash(key);
        for (std::size_t i = 0; i < m_keyHashes.size(); ++i) {
            if (m_keyHashes[i] == hash && keyOf(m_rows[i]) == key)
                return int(i);
        }
        return -1;
    }

    // Makes the rows equal to `next`, row by row.
    void replaceAll(std::vector<Record> next)
    {
        const int before = count();
        if (m_rows.empty() || next.empty()) {
            // Nothing to keep: one signal instead of thousands.
            if (!m_rows.empty()) {
                beginRemoveRows(QModelIndex(), 0, before - 1);
                m_rows.clear();
                m_keyHashes.clear();
                endRemoveRows();
            }
            if (!next.empty()) {
                beginInsertRows(QModelIndex(), 0, int(next.size()) - 1);
                m_rows = std::move(next);
                m_keyHashes.reserve(m_rows.size());
                for (const Record &record : m_rows)
                    m_keyHashes.push_back(hashOf(record));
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
        for (const Record &record : m_rows) {
            keys.push_back(keyOf(record));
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
                m_rows.insert(m_rows.begin() + std::ptrdiff_t(i),
                              std::make_move_iterator(next.begin() + std::ptrdiff_t(i)),
                              std::make_move_iterator(next.begin() + std::ptrdiff_t(end)));
                std::vector<std::size_t> runHashes;
                runHashes.reserve(runKeys.size());
                for (const QString &runKey : runKeys)
                    runHashes.push_back(qHash(runKey));
                m_keyHashes.insert(m_keyHashes.begin() + std::ptrdiff_t(i), runHashes.begin(),
                                   runHashes.end());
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
            m_rows.resize(next.size());
            m_keyHashes.resize(next.size());
            endRemoveRows();
        }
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
        m_keyHashes.insert(m_keyHashes.begin() + row, hashOf(record));
        m_rows.insert(m_rows.begin() + row, std::move(record));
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
        m_rows.erase(m_rows.begin() + row);
        m_keyHashes.erase(m_keyHashes.begin() + row);
        endRemoveRows();
        rowCountChanged();
    }

    void clear() { replaceAll({}); }

    // Replaces the record at `row` (whatever its key), signalling a change when it differs.
    void setAt(int row, Record record)
    {
        Record &current = m_rows[std::size_t(row)];
        if (sameContent(current, record))
            return;
        current = std::move(record);
        m_keyHashes[std::size_t(row)] = hashOf(current);
        const QModelIndex index = this->index(row);
        Q_EMIT dataChanged(index, index);
    }

protected:
    virtual QString keyOf(const Record &record) const = 0;
    virtual bool sameContent(const Record &a, const Record &b) const = 0;
    // Called whenever the number of rows changed (the subclass emits its NOTIFY signal).
    virtual void rowCountChanged() = 0;

private:
    std::size_t hashOf(const Record &record) const { return qHash(keyOf(record)); }

    // Moves row `from` to `to`; only the rows between the two shift.
    void shiftRow(std::size_t from, std::size_t to)
    {
        const auto shift = [from, to](auto &list) {
            if (from > to)
                std::rotate(list.begin() + std::ptrdiff_t(to), list.begin() + std::ptrdiff_t(from),
                            list.begin() + std::ptrdiff_t(from) + 1);
            else
                std::rotate(list.begin() + std::ptrdiff_t(from),
                            list.begin() + std::ptrdiff_t(from) + 1,
                            list.begin() + std::ptrdiff_t(to) + 1);
        };
        shift(m_rows);
        shift(m_keyHashes);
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
            const QString key = keyOf(m_rows[i]);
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
            m_rows.erase(m_rows.begin() + start, m_rows.begin() + end + 1);
            m_keyHashes.erase(m_keyHashes.begin() + start, m_keyHashes.begin() + end + 1);
            endRemoveRows();
            end = start - 1;
        }
    }

    std::vector<Record> m_rows;
    // qHash of each row's key, in row order.
    std::vector<std::size_t> m_keyHashes;
};

} // namespace palomet
