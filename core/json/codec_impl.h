// For the .cpp file that compiles a family's codecs, once: the record and tagged-enum engines and
// the macro that instantiates a codec. Other files include the declaring headers only.
//
//   #include "core/json/codec_impl.h"
//   TANDREL_JSON_INSTANTIATE_CODEC(MailImage);   // inside namespace tandrel
#pragma once

#include "core/json/record_impl.h"
#include "core/json/tagged_impl.h"

namespace tandrel {

template <HasFieldTable T>
void Codec<T>::write(JsonWriter& w, const codec_subject_t<T>& v) {
  if constexpr (HasFields<T>) {
    RecordCodec<T>::write(w, v);
  } else {
    TaggedCodec<T>::write(w, v);
  }
}

template <HasFieldTable T>
JsonValue Codec<T>::to_value(const codec_subject_t<T>& v) {
  if constexpr (HasFields<T>) {
    return RecordCodec<T>::to_value(v);
  } else {
    return TaggedCodec<T>::to_value(v);
  }
}

template <HasFieldTable T>
JsonResult<T> Codec<T>::read(TextReader& r) {
  if constexpr (HasFields<T>) {
    return RecordCodec<T>::read(r);
  } else {
    return TaggedCodec<T>::read(r);
  }
}

template <HasFieldTable T>
JsonResult<T> Codec<T>::from_content(const BufferedValue& v) {
  if constexpr (HasFields<T>) {
    return RecordCodec<T>::from_content(v);
  } else {
    return TaggedCodec<T>::from_content(v);
  }
}

template <HasFieldTable T>
JsonResult<T> Codec<T>::from_value(const JsonValue& v) {
  if constexpr (HasFields<T>) {
    return RecordCodec<T>::from_value(v);
  } else {
    return TaggedCodec<T>::from_value(v);
  }
}

}  // namespace tandrel

// The explicit instantiation of the codec of a record or tagged enum whose header declared it
// with TANDREL_JSON_EXTERN_CODEC. Use with a trailing `;`.
#define TANDREL_JSON_INSTANTIATE_CODEC(T) template struct ::tandrel::Codec<T>
