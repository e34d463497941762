/*
 * Tracks where a record set stands, before, on or after its records, while the backend's
 * FetchRecord does the reading. Each move picks a fetch from the current state, and Step sets the
 * new state from its outcome. Until Start has found a first record, the source counts as empty and
 * every move returns false.
 */
#include "components/database/RecordSource.h"

namespace marlo::db {

int RecordSource::FindField(const QString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

void RecordSource::Start()
{
    // A first fetch that fails through an error also counts as empty.
    m_empty = !FetchRecord(Fetch::First, 0);
    m_state = m_empty ? State::Bof : State::Current;
}

bool RecordSource::Step(Fetch op, int64_t n, State ifMissing)
{
    if (FetchRecord(op, n)) {
        m_state = State::Current;
        return true;
    }
    m_state = ifMissing;
    return false;
}

bool RecordSource::MoveFirst()
{
    return !m_empty && Step(Fetch::First, 0, State::Bof);
}

bool RecordSource::MoveLast()
{
    return !m_empty && Step(Fetch::Last, 0, State::Eof);
}

bool RecordSource::MoveNext()
{
    if (m_empty) return false;
    switch (m_state) {
    case State::Bof: return Step(Fetch::First, 0, State::Bof);
    case State::Current: return Step(Fetch::Next, 0, State::Eof);
    case State::Eof: return false;
    }
    return false;
}

bool RecordSource::MovePrevious()
{
    if (m_empty) return false;
    switch (m_state) {
    case State::Eof: return Step(Fetch::Last, 0, State::Eof);
    case State::Current: return Step(Fetch::Prior, 0, State::Bof);
    case State::Bof: return false;
    }
    return false;
}

bool RecordSource::MoveTo(int64_t n)
{
    if (m_empty) return false;
    if (n < 1) {
        m_state = State::Bof;
        return false;
    }
    // With 5 records, n = 6 ends at Eof, and MovePrevious then fetches record 5.
    return Step(Fetch::Absolute, n, State::Eof);
}

} // namespace marlo::db
