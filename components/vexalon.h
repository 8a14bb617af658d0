// Everything a program that uses the dataset components needs, in one
// include: the engine component with the globals Engine and Session and
// TVXLComponentsGuard, the session, database, table and query components,
// the fields, parameters and data sources they work with, the error class
// EVXLError, and the initial Administrator password
// (DefaultAdministratorPassword).
#pragma once

#include "components/vxlcomperror.h"
#include "components/vxldatabasecomp.h"
#include "components/vxldataset.h"
#include "components/vxlengine.h"
#include "components/vxlframework.h"
#include "components/vxlframeworkdataset.h"
#include "components/vxlframeworkerror.h"
#include "components/vxlframeworkfields.h"
#include "components/vxlframeworkparams.h"
#include "components/vxlquerycomp.h"
#include "components/vxlsessioncomp.h"
#include "components/vxltablecomp.h"
#include "model/vxldefaults.h"
#include "sql/vxlvariant.h"
