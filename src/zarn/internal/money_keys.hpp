// How the tool-policy bridge reads an argument's key for money. A key is split into words at
// separators, digits and camelCase humps ("totalAmount", "amount_usd", "Amount-USD",
// "amountCents"), each word is folded (case, width, invisible characters) and taken by its
// confusable skeleton, so a look-alike letter changes nothing, and a word is read as a run of
// known parts ("unitprice", "grandtotal"). A key names money when one of its words holds a money
// part (amount, total, price, cost, fee, payment, value, ... a currency code), unless its last
// word only describes the money ("amount_currency", "price_id", "payment_method"). A key in
// which no money word is found is read again as written, where a capital I is the l it is
// drawn like and cuts no hump ("totaI", "grandTotaI").
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace verided::zarn::money_keys {

struct KeyReading {
  bool money = false;
  bool minor_units = false;  // cents, pence, "minor": the amount is a hundredth of the unit
  bool per_unit = false;     // a price, or an amount "per"/"each"/"unit": times the quantity beside it
  bool record = false;       // a payment, charge, refund, ...: may hold a record of its own money fields
  bool quantity = false;     // a quantity, qty or units beside a per-unit price
};

// A key holding a control character reads as money (and as a record that may hold money).
KeyReading read_key(std::string_view key);

}  // namespace verided::zarn::money_keys
