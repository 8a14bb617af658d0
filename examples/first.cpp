// A first program: makes a database with a table, fills it through a query
// with parameters, reads the rows back, and shows how an error arrives.
#include <filesystem>
#include <iostream>

#include "components/vexalon.h"

int main() {
  using namespace vxl;
  try {
    // The engine and the default session live as long as the guard.
    TVXLComponentsGuard Guard;

    // The configuration (users, databases) is kept in this folder. It is
    // emptied first so that the program can run again.
    const std::filesystem::path Folder = std::filesystem::absolute("vexalon-first");
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    Engine->SetConfigPath(Folder.string());

    // A new configuration has one user, Administrator, with this password.
    Session->SetLoginUser("Administrator");
    Session->SetLoginPassword(DefaultAdministratorPassword);

    // Databases are made by SQL run in the built-in database Configuration.
    TVXLDatabase Config(nullptr);
    Config.SetDatabaseName("Config");  // the program's own name for it
    Config.SetDatabase("Configuration");
    Config.Execute("CREATE DATABASE Shop PATH '" + (Folder / "Shop").string() + "'");

    TVXLDatabase Shop(nullptr);
    Shop.SetDatabaseName("Shop");
    Shop.SetDatabase("Shop");
    Shop.Execute("CREATE TABLE Item (ID INTEGER PRIMARY KEY, Name VARCHAR(40), Price DECIMAL(12,2))");

    TVXLQuery Insert(nullptr);
    Insert.SetDatabaseName("Shop");
    Insert.SetSQL("INSERT INTO Item (ID, Name, Price) VALUES (:ID, :Name, :Price)");
    const struct {
      int32_t ID;
      const char* Name;
      double Price;
    } Rows[] = {{1, "Kettle", 39.5}, {2, "Teapot", 24.0}, {3, "Mug", 7.25}};
    for (const auto& Row : Rows) {
      Insert.ParamByName("ID").Value = TVXLVariant::Integer(Row.ID);
      Insert.ParamByName("Name").Value = TVXLVariant::String(Row.Name);
      Insert.ParamByName("Price").Value = TVXLVariant::Double(Row.Price);
      Insert.ExecSQL();
    }

    TVXLQuery Select(nullptr);
    Select.SetDatabaseName("Shop");
    Select.SetSQL("SELECT ID, Name, Price FROM Item WHERE Price > :Least ORDER BY Name");
    Select.ParamByName("Least").Value = TVXLVariant::Double(10);
    Select.Open();
    for (Select.First(); !Select.Eof(); Select.Next())
      std::cout << Select.FieldByName("ID").AsInteger() << " " << Select.FieldByName("Name").AsString() << " "
                << Select.FieldByName("Price").AsString() << "\n";
    Select.Close();

    // The engine's errors arrive as EVXLError: a code, the message, and
    // the line and column of the SQL text where it was found.
    try {
      Shop.Execute("SELECT Name FROM Item\nWHERE Price > 'ten'");
    } catch (const EVXLError& E) {
      std::cout << "error " << E.ErrorCode() << " at line " << E.ErrorLine() << ", column " << E.ErrorColumn()
                << ": " << E.ErrorMessage() << "\n";
    }
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  return 0;
}
