// The generator of the control-plane records. Each record is written once,
// as a list of fields in declared order, in the operation's record table
// (api_<operation>.inc):
//
//   ZARN_SVC_CHECKED_INPUT(GetApiKeyInput,
//       (req, DurationSeconds, int32_t),
//       (opt, ProjectName, std::string),
//       (list, ResourceIds, std::string),
//       (req, ResourceType, std::string));
//
// Field kinds: `opt` an optional scalar, `req` an optional scalar that
// Validate demands, `rec` an optional nested record, `list` an optional list
// (left out of the JSON also while it holds no element), `meta` the answer's
// ResponseMetadata of an output.
// The JSON key of every field is its name; absent fields are left out.
//
// records.h expands the tables into the structs with their setters and
// field tables (ZARN_RECORD); records.cc expands the same tables into the
// codecs, String, GoString and Validate.
//
// Record families whose fields repeat under several operations are field
// lists too, taking the suffix that names their column
// (ZARN_SVC_TAG(CreateEndpointInput) for TagForCreateEndpointInput).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/reflect/record.h"
#include "sdk/halvex/response/response.h"

// ZARN_SVC_FOR_EACH(m, (k, n, t), ...) is m(k, n, t) for every group in
// order: each step defers the next one, and the rescans of ZARN_SVC_EXPAND
// (up to 256) carry it on.
#define ZARN_SVC_PARENS ()
#define ZARN_SVC_EXPAND(...) ZARN_SVC_EXPAND4(ZARN_SVC_EXPAND4(ZARN_SVC_EXPAND4(ZARN_SVC_EXPAND4(__VA_ARGS__))))
#define ZARN_SVC_EXPAND4(...) ZARN_SVC_EXPAND3(ZARN_SVC_EXPAND3(ZARN_SVC_EXPAND3(ZARN_SVC_EXPAND3(__VA_ARGS__))))
#define ZARN_SVC_EXPAND3(...) ZARN_SVC_EXPAND2(ZARN_SVC_EXPAND2(ZARN_SVC_EXPAND2(ZARN_SVC_EXPAND2(__VA_ARGS__))))
#define ZARN_SVC_EXPAND2(...) ZARN_SVC_EXPAND1(ZARN_SVC_EXPAND1(ZARN_SVC_EXPAND1(ZARN_SVC_EXPAND1(__VA_ARGS__))))
#define ZARN_SVC_EXPAND1(...) __VA_ARGS__
#define ZARN_SVC_FOR_EACH(m, ...) __VA_OPT__(ZARN_SVC_EXPAND(ZARN_SVC_FOR_EACH_STEP(m, __VA_ARGS__)))
#define ZARN_SVC_FOR_EACH_STEP(m, group, ...) \
  m group __VA_OPT__(ZARN_SVC_FOR_EACH_AGAIN ZARN_SVC_PARENS(m, __VA_ARGS__))
#define ZARN_SVC_FOR_EACH_AGAIN() ZARN_SVC_FOR_EACH_STEP
#define ZARN_SVC_APPLY(m, args) m args

// The member of one field.
#define ZARN_SVC_MEMBER(kind, name, type) ZARN_SVC_HELD_##kind(type) name;
#define ZARN_SVC_HELD_opt(type) std::optional<type>
#define ZARN_SVC_HELD_req(type) std::optional<type>
#define ZARN_SVC_HELD_rec(type) std::optional<type>
#define ZARN_SVC_HELD_meta(type) std::optional<type>
#define ZARN_SVC_HELD_list(type) std::optional<std::vector<type>>

// The setter of one field: stores the value and returns the record, so that
// setters chain. The metadata has none.
#define ZARN_SVC_SETTER(kind, name, type) ZARN_SVC_SET_##kind(name, type)
#define ZARN_SVC_SET_opt(name, type) \
  auto& Set##name(type v) {          \
    name = std::move(v);             \
    return *this;                    \
  }
#define ZARN_SVC_SET_req ZARN_SVC_SET_opt
#define ZARN_SVC_SET_rec ZARN_SVC_SET_opt
#define ZARN_SVC_SET_list(name, type)   \
  auto& Set##name(std::vector<type> v) { \
    name = std::move(v);                 \
    return *this;                        \
  }
#define ZARN_SVC_SET_meta(name, type)

// The field-table entry of one field.
#define ZARN_SVC_ENTRY(kind, name, type) , ZARN_FIELD(name, #name, kOmitEmpty)

// The presence test of one field of an input's Validate (`errs` in scope).
#define ZARN_SVC_CHECK(kind, name, type) ZARN_SVC_TEST_##kind(name)
#define ZARN_SVC_TEST_req(name) \
  if (!name) errs.Add(::halvex::request::NewErrParamRequired(#name));
#define ZARN_SVC_TEST_opt(name)
#define ZARN_SVC_TEST_rec(name)
#define ZARN_SVC_TEST_list(name)
#define ZARN_SVC_TEST_meta(name)

// The first field of every output record.
#define ZARN_SVC_WITH_METADATA (meta, Metadata, ::halvex::response::ResponseMetadata)

// A record's struct and field table; String and GoString give the record
// as Prettify renders it.
#define ZARN_SVC_STRUCT(Name, extra, ...)                 \
  struct Name {                                           \
    ZARN_SVC_FOR_EACH(ZARN_SVC_MEMBER, __VA_ARGS__)       \
    ZARN_SVC_FOR_EACH(ZARN_SVC_SETTER, __VA_ARGS__)       \
    std::string String() const;                           \
    std::string GoString() const;                         \
    extra                                                 \
  };                                                      \
  ZARN_SVC_APPLY(ZARN_RECORD, (Name ZARN_SVC_FOR_EACH(ZARN_SVC_ENTRY, __VA_ARGS__)))

// Families of nested records shared by several operations.
#define ZARN_SVC_FOUNDATION_MODEL(X) (opt, ModelVersion, std::string), (opt, Name, std::string)
#define ZARN_SVC_MODEL_REFERENCE(X) (opt, CustomModelId, std::string), (rec, FoundationModel, FoundationModelFor##X)
#define ZARN_SVC_TAG(X) (opt, Key, std::string), (opt, Value, std::string)
#define ZARN_SVC_TAG_FILTER(X) (opt, Key, std::string), (list, Values, std::string)
#define ZARN_SVC_OBX_LOCATION(X) (opt, BucketName, std::string), (opt, ObjectKey, std::string)
#define ZARN_SVC_LIST_PAGE(X) (opt, PageNumber, int32_t), (opt, PageSize, int32_t), (opt, TotalCount, int32_t)
#define ZARN_SVC_LIST_QUERY(X) \
  (rec, Filter, FilterFor##X), (opt, PageNumber, int32_t), (opt, PageSize, int32_t), (opt, ProjectName, std::string), \
  (opt, SortBy, std::string), (opt, SortOrder, std::string), (list, TagFilters, TagFilterFor##X)

// Families of the batch-inference job records.
#define ZARN_SVC_REQUEST_COUNTS(X) (opt, Completed, int64_t), (opt, Failed, int64_t), (opt, Total, int64_t)
#define ZARN_SVC_BATCH_JOB_STATUS(X) (opt, Message, std::string), (opt, Phase, std::string), (opt, PhaseTime, std::string)

// Families of the model customization job records.
#define ZARN_SVC_JOB_DATA(X) \
  (opt, EncryptionKeyringType, std::string), (opt, KMSQrn, std::string), (rec, TrainingSet, TrainingSetFor##X), \
  (opt, ValidationPercentage, int32_t), (rec, ValidationSet, ValidationSetFor##X)
#define ZARN_SVC_TRAINING_SET(X) \
  (list, Datasets, DatasetFor##X), (opt, PresetData, std::string), (opt, PresetDataPercentage, int32_t), \
  (list, PresetDatasets, PresetDatasetFor##X), (opt, ObxBucket, std::string), (list, ObxPaths, std::string)
#define ZARN_SVC_VALIDATION_SET(X) \
  (list, Datasets, DatasetFor##X), (opt, ObxBucket, std::string), (list, ObxPaths, std::string)
#define ZARN_SVC_DATASET(X) \
  (opt, DatasetId, std::string), (opt, DatasetVersionId, std::string), (opt, Multiplier, double), (opt, SampleCount, int64_t)
#define ZARN_SVC_PRESET_DATASET(X) \
  (opt, DatasetVersionId, std::string), (opt, InjectMultiplier, double), (opt, InjectSampleCount, int64_t)
#define ZARN_SVC_HYPERPARAMETER(X) (opt, Name, std::string), (opt, Value, std::string)
#define ZARN_SVC_JOB_OUTPUT(X) \
  (opt, CustomModelCreateTimeUnix, int64_t), (opt, CustomModelId, std::string), (opt, Index, int32_t), \
  (opt, Name, std::string), (opt, Status, std::string)
#define ZARN_SVC_JOB_STATUS(X) \
  (opt, BillableTokens, int64_t), (opt, Message, std::string), (opt, OutputExpiredTime, std::string), \
  (opt, Phase, std::string), (opt, PhaseTime, std::string), (opt, QueuePosition, int32_t), \
  (opt, Resumable, bool), (opt, RetryCount, int32_t), (opt, RetryLimit, int32_t), \
  (opt, TrainingTokensPerEpoch, int64_t)
// The job record of a Get answer and of a List item.
#define ZARN_SVC_JOB(X) \
  (opt, CreateTime, std::string), (opt, CustomizationType, std::string), (rec, Data, DataFor##X), \
  (opt, Description, std::string), (list, Hyperparameters, HyperparameterFor##X), (opt, Id, std::string), \
  (rec, ModelReference, ModelReferenceFor##X), (opt, Name, std::string), (list, Outputs, OutputFor##X), \
  (opt, ProjectName, std::string), (opt, PublishedOutputCount, int32_t), (opt, Reason, std::string), \
  (opt, SaveModelLimit, int32_t), (rec, Status, StatusFor##X), (list, Tags, TagFor##X), \
  (opt, TotalOutputCount, int32_t), (opt, UpdateTime, std::string)
// The nested records of a customization job, in dependency order, for one
// column of the family table (the suffix X); ZARN_SVC_RECORD is the mode of
// the file that expands the tables.
#define ZARN_SVC_JOB_NESTED(X)                                       \
  ZARN_SVC_RECORD(DatasetFor##X, ZARN_SVC_DATASET(X));                                \
  ZARN_SVC_RECORD(PresetDatasetFor##X, ZARN_SVC_PRESET_DATASET(X));                   \
  ZARN_SVC_RECORD(TrainingSetFor##X, ZARN_SVC_TRAINING_SET(X));                       \
  ZARN_SVC_RECORD(ValidationSetFor##X, ZARN_SVC_VALIDATION_SET(X));                   \
  ZARN_SVC_RECORD(DataFor##X, ZARN_SVC_JOB_DATA(X));                                  \
  ZARN_SVC_RECORD(FoundationModelFor##X, ZARN_SVC_FOUNDATION_MODEL(X));               \
  ZARN_SVC_RECORD(ModelReferenceFor##X, ZARN_SVC_MODEL_REFERENCE(X));                 \
  ZARN_SVC_RECORD(HyperparameterFor##X, ZARN_SVC_HYPERPARAMETER(X));                  \
  ZARN_SVC_RECORD(TagFor##X, ZARN_SVC_TAG(X))
