#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace palomet {

// One row of a RowListModel: its record, in an allocation of its own so that moving the row moves
// a pointer, and what the model keeps to find it. The model owns the slot. The record is never
// changed in place (a change puts in another one), so a copy of the pointer is a snapshot of the
// row that a later turn can still read.
template <class Record> struct RowSlot
{
    std::shared_ptr<const Record> record;
    // qHash of the record's key, when it has one.
    std::size_t keyHash = 0;
    bool keyed = false;
    // Where the row stood when it was last placed or found; the rows between a move's two places
    // shift by one, so it is a place to start looking, not the row.
    mutable std::size_t lastRow = 0;
};

// The rows of a RowListModel in order, read only: a view that copies nothing, valid until the
// model changes. A random-access range of records; toVector() is the copy.
template <class Record> class RowsView
{
public:
    using Slots = std::vector<RowSlot<Record> *>;

    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = const Record *;
        using reference = const Record &;

        const_iterator() = default;
        explicit const_iterator(typename Slots::const_iterator at) : m_at(at) {}

        reference operator*() const { return *(*m_at)->record; }
        pointer operator->() const { return (*m_at)->record.get(); }
        reference operator[](difference_type n) const { return *m_at[n]->record; }

        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator &operator--()
        {
            --m_at;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator &operator+=(difference_type n)
        {
            m_at += n;
            return *this;
        }
        const_iterator &operator-=(difference_type n)
        {
            m_at -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return a.m_at - b.m_at;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_at == b.m_at;
        }
        friend bool operator!=(const const_iterator &a, const const_iterator &b)
        {
            return a.m_at != b.m_at;
        }
        friend bool operator<(const const_iterator &a, const const_iterator &b)
        {
            return a.m_at < b.m_at;
        }
        friend bool operator>(const const_iterator &a, const const_iterator &b) { return b < a; }
        friend bool operator<=(const const_iterator &a, const const_iterator &b)
        {
            return !(b < a);
        }
        friend bool operator>=(const const_iterator &a, const const_iterator &b)
        {
            return !(a < b);
        }

    private:
        typename Slots::const_iterator m_at;
    };
    using iterator = const_iterator;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = const_reverse_iterator;
    using value_type = Record;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const Record &;
    using const_reference = const Record &;

    explicit RowsView(const Slots &rows) : m_rows(&rows) {}

    std::size_t size() const { return m_rows->size(); }
    bool empty() const { return m_rows->empty(); }
    const Record &operator[](std::size_t row) const { return *(*m_rows)[row]->record; }
    const Record &front() const { return *m_rows->front()->record; }
    const Record &back() const { return *m_rows->back()->record; }
    const_iterator begin() const { return const_iterator(m_rows->cbegin()); }
    const_iterator end() const { return const_iterator(m_rows->cend()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    std::vector<Record> toVector() const { return std::vector<Record>(begin(), end()); }

private:
    const Slots *m_rows;
};

} // namespace palomet
